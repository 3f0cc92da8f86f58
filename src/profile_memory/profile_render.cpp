#include "profile_memory/profile_render.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/utf8.h"
#include "profile_memory/profile_files.h"

namespace kyv::profile_store {

namespace {

constexpr uint64_t kPlainRenderBudget = 1000;
constexpr size_t kHintChars = 48;

struct Sections {
  std::string persona;
  std::string focus;
  std::string style;
};

Sections normalized_sections(const Profile& profile, const BodyKeySet& exact, const BodyKeySet& containing) {
  return {normalize_section_text_excluding(profile.persona.text, kPersonaTokenBudget, exact, {}),
          normalize_section_text_excluding(profile.focus.text, kFocusTokenBudget, exact, containing),
          normalize_section_text_excluding(profile.style.text, kStyleTokenBudget, exact, {})};
}

// "Persona：…", "Focus：…", "Style：…" for the non-empty sections; none when
// all are empty.
std::optional<std::string> section_lines(const Sections& s) {
  std::vector<std::string> lines;
  if (!s.persona.empty()) lines.push_back(fmt::format("Persona：{}", s.persona));
  if (!s.focus.empty()) lines.push_back(fmt::format("Focus：{}", s.focus));
  if (!s.style.empty()) lines.push_back(fmt::format("Style：{}", s.style));
  if (lines.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::string select_query_relevant_segments(std::string_view text, std::string_view question, size_t keep) {
  const auto segments = section_segments(text);
  struct Scored {
    uint64_t score;
    size_t index;
  };
  std::vector<Scored> scored;
  for (size_t i = 0; i < segments.size(); ++i) {
    const uint64_t score = user_understanding::understanding_relevance_score(question, segments[i]);
    if (score > 0) scored.push_back({score, i});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<std::string> kept(segments.begin(), segments.begin() + std::min(keep, segments.size()));
  for (const auto& s : scored) {
    if (std::find(kept.begin(), kept.end(), segments[s.index]) == kept.end()) kept.push_back(segments[s.index]);
  }
  return fmt::format("{}", fmt::join(kept, "；"));
}

std::optional<std::string> render_for_prompt_dedup(const Profile& profile, const BodyKeySet& exact,
                                                   const BodyKeySet& containing, uint64_t budget) {
  auto text = section_lines(normalized_sections(profile, exact, containing));
  if (!text) return std::nullopt;
  if (estimate_tokens(*text) > budget) *text = truncate_to_tokens(*text, budget);
  if (utf8::trim(*text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> render_for_prompt(const Profile& profile) {
  return render_for_prompt_dedup(profile, {}, {}, kPlainRenderBudget);
}

std::optional<std::string> render_for_prompt_query_aware(const Profile& profile, const BodyKeySet& exact,
                                                         const BodyKeySet& containing, std::string_view question,
                                                         uint64_t budget) {
  Sections s = normalized_sections(profile, exact, containing);
  s.persona = select_query_relevant_segments(s.persona, question, 1);
  s.focus = select_query_relevant_segments(s.focus, question, 0);
  s.style = select_query_relevant_segments(s.style, question, 2);
  auto text = section_lines(s);
  if (!text) return std::nullopt;
  return truncate_to_tokens(*text, budget);
}

std::optional<std::string> owner_persona_one_line_hint(const doc_store::AppHandle& app) {
  auto profile = read_profile(app, ProfileSubject::owner());
  if (!profile) return std::nullopt;
  std::string_view persona = utf8::trim(profile->persona.text);
  if (persona.empty()) return std::nullopt;
  std::string_view line = persona.substr(0, persona.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = utf8::trim(line);
  if (line.empty()) return std::nullopt;
  if (utf8::char_count(line) <= kHintChars) return std::string(line);
  return std::string(utf8::prefix_chars(line, kHintChars)) + "…";
}

}  // namespace kyv::profile_store
