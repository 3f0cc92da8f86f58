#include "profile_store/profile_store.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "core/hooks.h"
#include "core/utf8.h"
#include "profile_store/hooks.h"

namespace kyv::profile_store {

Hooks hooks() { return hook_slots<Hooks>().get(); }

void update_hooks(const std::function<void(Hooks&)>& edit) { hook_slots<Hooks>().update(edit); }

namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

uint64_t units_of(char32_t c) {
  if (utf8::is_whitespace(c)) return 0;
  return c < 0x80 ? 1 : 4;
}

// Relative-time words that go stale once written down, in the order they are
// removed ("大后天" before "后天", so no stray "大" remains).
constexpr std::string_view kRelativeTimeMarkers[] = {
    "今天", "今日", "明天", "明日", "昨天", "昨日", "大后天", "后天", "前天", "今早", "今晚", "明早",
    "明晚", "昨晚", "昨夜", "本周", "这周", "上周", "下周", "周末", "本月", "这个月", "上个月", "下个月",
    "本季度", "今年", "明年", "去年", "前年", "近期", "最近", "近日", "近几日", "这几天", "这两天", "未来几天",
    "过去几天", "接下来", "稍后", "随后", "马上", "即将", "眼下", "目前", "现在", "当前", "此刻", "当下"};

bool is_edge_char(char32_t c) {
  switch (c) {
    case U',': case U':': case U';': case U'，': case U'：': case U'；': case U'、': case U'。':
      return true;
    default:
      return utf8::is_whitespace(c);
  }
}

std::string_view trim_edges(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    const auto d = utf8::decode_one(s.substr(start));
    if (!is_edge_char(d.ch)) break;
    start += d.len;
  }
  s.remove_prefix(start);
  while (!s.empty()) {
    size_t last = s.size() - 1;
    while (last > 0 && !utf8::is_char_boundary(s, last)) --last;
    if (!is_edge_char(utf8::decode_one(s.substr(last)).ch)) break;
    s.remove_suffix(s.size() - last);
  }
  return s;
}

}  // namespace

uint64_t estimate_tokens(std::string_view text) {
  uint64_t weight = 0;
  for (char32_t c : utf8::chars(text)) weight += units_of(c);
  return (weight > kMax - 3 ? kMax : weight + 3) / 4;
}

std::string truncate_to_tokens(std::string_view text, uint64_t budget) {
  const std::string_view trimmed = utf8::trim(text);
  const uint64_t limit = budget > kMax / 4 ? kMax : budget * 4;
  uint64_t sum = 0;
  size_t end = trimmed.size();
  const auto all = utf8::chars(trimmed);
  for (auto it = all.begin(); it != all.end(); ++it) {
    sum += units_of(*it);
    if (sum > limit) {
      end = it.offset();
      break;
    }
  }
  return std::string(utf8::trim(trimmed.substr(0, end)));
}

std::string strip_relative_time_markers(std::string_view text) {
  std::string out(text);
  for (std::string_view marker : kRelativeTimeMarkers) {
    std::string next;
    size_t from = 0;
    for (size_t at; (at = out.find(marker, from)) != std::string::npos; from = at + marker.size())
      next.append(out, from, at - from);
    if (from == 0) continue;
    next.append(out, from);
    out = std::move(next);
  }
  return std::string(trim_edges(out));
}

std::vector<std::string> section_segments(std::string_view text) {
  std::vector<std::string> out;
  auto take = [&](std::string_view piece) {
    piece = utf8::trim(piece);
    if (!piece.empty()) out.emplace_back(piece);
  };
  constexpr std::string_view kSemicolon = "；";
  while (true) {
    const size_t line = text.find('\n');
    const size_t semi = text.find(kSemicolon);
    const size_t at = std::min(line, semi);
    if (at == std::string_view::npos) break;
    take(text.substr(0, at));
    text.remove_prefix(at + (at == line ? 1 : kSemicolon.size()));
  }
  take(text);
  return out;
}

std::string normalize_section_text_excluding(std::string_view text, uint64_t budget, const BodyKeySet& exact,
                                             const BodyKeySet& containing) {
  std::string out;
  for (const std::string& piece : section_segments(truncate_to_tokens(text, budget))) {
    std::string segment = strip_relative_time_markers(piece);
    if (segment.empty()) continue;
    if (!exact.empty() || !containing.empty()) {
      const std::string key = body_key(segment);
      if (exact.contains(key)) continue;
      const bool contained = std::any_of(containing.begin(), containing.end(), [&](const std::string& member) {
        return utf8::char_count(member) > 1 && key.find(member) != std::string::npos;
      });
      if (contained) continue;
    }
    if (!out.empty()) out += "；";
    out += segment;
  }
  return out;
}

std::string body_key(std::string_view text) {
  const std::string lowered = utf8::to_lower(utf8::trim(text));
  std::string out;
  for (char32_t c : utf8::chars(lowered)) {
    if (utf8::is_alphabetic(c) || utf8::is_numeric(c)) utf8::append(out, c);
  }
  return out;
}

std::optional<Profile> read_profile(const doc_store::AppHandle& app, const std::optional<ProfileSubject>& subject) {
  auto slot = hooks().read_profile;
  if (!slot) return std::nullopt;
  return slot(app, subject);
}

std::optional<std::string> Profile::render_for_prompt() const {
  auto slot = hooks().render_for_prompt;
  if (!slot) return std::nullopt;
  return slot(*this);
}

std::optional<std::string> Profile::render_for_prompt_dedup(const BodyKeySet& excluded_bodies,
                                                            const BodyKeySet& focus_bodies,
                                                            uint64_t token_budget) const {
  auto slot = hooks().render_for_prompt_dedup;
  if (!slot) return std::nullopt;
  return slot(*this, excluded_bodies, focus_bodies, token_budget);
}

std::optional<std::string> Profile::render_for_prompt_query_aware(const BodyKeySet& excluded_bodies,
                                                                  const BodyKeySet& focus_bodies,
                                                                  std::string_view query,
                                                                  uint64_t token_budget) const {
  auto slot = hooks().render_for_prompt_query_aware;
  if (!slot) return std::nullopt;
  return slot(*this, excluded_bodies, focus_bodies, query, token_budget);
}

}  // namespace kyv::profile_store

namespace kyv::user_understanding {

using profile_store::hooks;

std::set<std::string> relevance_tokens(std::string_view text) {
  std::set<std::string> tokens;
  std::string word;
  std::vector<char32_t> run;
  auto flush_word = [&] {
    if (word.size() >= 2) tokens.insert(word);
    word.clear();
  };
  auto flush_run = [&] {
    for (size_t i = 0; i + 1 < run.size(); ++i) {
      std::string pair;
      utf8::append(pair, run[i]);
      utf8::append(pair, run[i + 1]);
      tokens.insert(std::move(pair));
    }
    run.clear();
  };
  const std::string lowered = utf8::to_lower(text);
  for (char32_t c : utf8::chars(lowered)) {
    if (c < 0x80 && std::isalnum(static_cast<unsigned char>(c))) {
      flush_run();
      word += static_cast<char>(c);
    } else if (c >= 0x3400 && c <= 0x9FFF) {
      flush_word();
      run.push_back(c);
    } else {
      flush_word();
      flush_run();
    }
  }
  flush_word();
  flush_run();
  return tokens;
}

uint64_t understanding_relevance_score(std::string_view question, std::string_view text) {
  // The body key is exactly this normal form: trimmed, lower-cased, letters
  // and numbers only.
  const std::string q = profile_store::body_key(question);
  const std::string t = profile_store::body_key(text);
  if (q.empty() || t.empty()) return 0;
  uint64_t score = 0;
  if (utf8::char_count(q) >= 2 && (t.find(q) != std::string::npos || q.find(t) != std::string::npos)) score = 30;
  const auto question_tokens = relevance_tokens(q);
  if (question_tokens.empty()) return score;
  const auto text_tokens = relevance_tokens(t);
  for (const auto& token : question_tokens)
    if (text_tokens.contains(token)) score += 5;
  return score;
}

std::vector<UserUnderstandingClaim> confirmed_claims_for_owner(const doc_store::AppHandle& app) {
  auto slot = hooks().confirmed_claims_for_owner;
  return slot ? slot(app) : std::vector<UserUnderstandingClaim>{};
}

std::vector<UserUnderstandingClaim> select_confirmed_for_prompt(const std::vector<UserUnderstandingClaim>& claims) {
  auto slot = hooks().select_confirmed_for_prompt;
  return slot ? slot(claims) : std::vector<UserUnderstandingClaim>{};
}

std::vector<SelectedUnderstanding> select_confirmed_for_prompt_context(
    const std::vector<UserUnderstandingClaim>& claims, const SelectionContext& context) {
  auto slot = hooks().select_confirmed_for_prompt_context;
  return slot ? slot(claims, context) : std::vector<SelectedUnderstanding>{};
}

std::vector<SelectedUnderstanding> limit_selected_understanding_to_budget(
    const std::vector<SelectedUnderstanding>& selected, uint64_t token_budget) {
  auto slot = hooks().limit_selected_understanding_to_budget;
  return slot ? slot(selected, token_budget) : selected;
}

std::optional<std::string> render_confirmed_understanding(const std::vector<UserUnderstandingClaim>& claims,
                                                          uint64_t token_limit) {
  auto slot = hooks().render_confirmed_understanding;
  if (!slot) return std::nullopt;
  return slot(claims, token_limit);
}

std::optional<std::string> render_selected_understanding(const std::vector<SelectedUnderstanding>& selected,
                                                         uint64_t token_limit) {
  auto slot = hooks().render_selected_understanding;
  if (!slot) return std::nullopt;
  return slot(selected, token_limit);
}

}  // namespace kyv::user_understanding

namespace kyv::profile_dynamic {

using profile_store::BodyKeySet;
using profile_store::hooks;

ProfileDynamicContext collect_profile_dynamic_context(const doc_store::AppHandle& app) {
  auto slot = hooks().collect_profile_dynamic_context;
  return slot ? slot(app) : ProfileDynamicContext{};
}

ProfileDynamicContext collect_profile_dynamic_context_for_query(const doc_store::AppHandle& app,
                                                                std::string_view query) {
  auto slot = hooks().collect_profile_dynamic_context_for_query;
  return slot ? slot(app, query) : ProfileDynamicContext{};
}

BodyKeySet dynamic_excluded_bodies(const ProfileDynamicContext& context) {
  auto slot = hooks().dynamic_excluded_bodies;
  return slot ? slot(context) : BodyKeySet{};
}

BodyKeySet dynamic_focus_dedup_bodies(const ProfileDynamicContext& context) {
  auto slot = hooks().dynamic_focus_dedup_bodies;
  return slot ? slot(context) : BodyKeySet{};
}

ProfileDynamicContext exclude_profile_dynamic_bodies(const ProfileDynamicContext& context,
                                                     const BodyKeySet& bodies) {
  auto slot = hooks().exclude_profile_dynamic_bodies;
  return slot ? slot(context, bodies) : context;
}

}  // namespace kyv::profile_dynamic

namespace kyv::person_context {

using profile_store::hooks;

PersonContextPack assemble_person_context_for_query(const std::vector<memory::EntityCard>& cards,
                                                    std::string_view query) {
  auto slot = hooks().assemble_person_context_for_query;
  return slot ? slot(cards, query) : PersonContextPack{};
}

PersonContextPack assemble_person_context_for_subject(const doc_store::AppHandle& app,
                                                      const profile_store::ProfileSubject& subject) {
  auto slot = hooks().assemble_person_context_for_subject;
  return slot ? slot(app, subject) : PersonContextPack{};
}

std::optional<std::string> build_person_roster(const doc_store::AppHandle& app) {
  auto slot = hooks().build_person_roster;
  if (!slot) return std::nullopt;
  return slot(app);
}

}  // namespace kyv::person_context
