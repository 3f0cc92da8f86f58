#include "plan_markdown/plan_markdown.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::plan_markdown {

namespace {

struct Fence {
  char ch = 0;
  std::size_t run = 0;
};

std::size_t skip_spaces(std::string_view line, std::size_t at, std::size_t most) {
  while (at < line.size() && most > 0 && line[at] == ' ') {
    ++at;
    --most;
  }
  return at;
}

std::size_t run_of(std::string_view line, std::size_t at, char ch) {
  std::size_t n = 0;
  while (at + n < line.size() && line[at + n] == ch) ++n;
  return n;
}

std::optional<Fence> fence_opening(std::string_view line) {
  const std::size_t at = skip_spaces(line, 0, 3);
  if (at >= line.size() || (line[at] != '`' && line[at] != '~')) return std::nullopt;
  const std::size_t run = run_of(line, at, line[at]);
  if (run < 3) return std::nullopt;
  return Fence{line[at], run};
}

bool closes(std::string_view line, const Fence& fence) {
  const std::size_t at = skip_spaces(line, 0, 3);
  const std::size_t run = run_of(line, at, fence.ch);
  if (run < 3 || run < fence.run) return false;
  for (std::size_t i = at + run; i < line.size(); ++i)
    if (line[i] != ' ' && line[i] != '\t') return false;
  return true;
}

// Level and title of a heading line; `last` when the line ends the text
// without a line break.
std::optional<std::pair<std::uint8_t, std::string>> heading_of(std::string_view line, bool last) {
  std::size_t at = 0;
  while (at < line.size() && line[at] == ' ') ++at;
  const std::size_t marks = run_of(line, at, '#');
  if (marks == 0 || marks > 6) return std::nullopt;
  std::size_t after = at + marks;
  if (after == line.size()) {
    if (!last) return std::nullopt;
    return std::make_pair(static_cast<std::uint8_t>(marks), std::string());
  }
  if (line[after] != ' ' && line[after] != '\t') return std::nullopt;
  while (after < line.size() && (line[after] == ' ' || line[after] == '\t')) ++after;
  std::string_view title = utf8::trim(line.substr(after));
  while (!title.empty() && title.back() == '#') title.remove_suffix(1);
  return std::make_pair(static_cast<std::uint8_t>(marks), std::string(utf8::trim(title)));
}

std::vector<std::size_t> candidates(const std::vector<MdHeading>& outline, std::string_view heading) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < outline.size(); ++i)
    if (outline[i].title == heading) out.push_back(i);
  return out;
}

}  // namespace

std::vector<MdHeading> parse_md_headings_for_outline(std::string_view text) {
  std::vector<MdHeading> outline;
  std::optional<Fence> fence;
  std::size_t byte = 0;
  std::size_t chars = 0;
  while (byte < text.size()) {
    const std::size_t newline = text.find('\n', byte);
    const bool last = newline == std::string_view::npos;
    const std::string_view line = text.substr(byte, last ? std::string_view::npos : newline - byte);
    const std::size_t line_chars = utf8::char_count(line);
    const std::size_t line_start = chars;
    chars += line_chars + (last ? 0 : 1);
    byte = last ? text.size() : newline + 1;
    if (fence) {
      if (closes(line, *fence)) fence.reset();
      continue;
    }
    if ((fence = fence_opening(line))) continue;
    if (auto heading = heading_of(line, last))
      outline.push_back(MdHeading{heading->first, std::move(heading->second), line_start, chars});
  }
  return outline;
}

std::string section_body_for_heading(std::string_view text, const std::vector<MdHeading>& outline,
                                     const MdHeading& heading, std::size_t limit) {
  std::optional<std::size_t> end;
  for (const auto& other : outline)
    if (other.line_start > heading.line_start && other.level <= heading.level &&
        (!end || other.line_start < *end))
      end = other.line_start;
  // One walk to the body and one over it, never over the whole text again.
  const std::size_t begin = utf8::byte_offset(text, heading.body_start);
  const std::string_view rest = text.substr(begin);
  const std::size_t stop = end ? (*end > heading.body_start ? utf8::byte_offset(rest, *end - heading.body_start) : 0)
                               : rest.size();
  const std::string_view body = utf8::trim(rest.substr(0, stop));
  return std::string(utf8::prefix_chars(body, limit));
}

SectionResult get_section_by_heading(std::string_view text, std::string_view heading, bool index_given,
                                     std::size_t index, std::size_t limit) {
  return get_section_by_heading(text, parse_md_headings_for_outline(text), heading, index_given, index, limit);
}

SectionResult get_section_by_heading(std::string_view text, const std::vector<MdHeading>& outline,
                                     std::string_view heading, bool index_given, std::size_t index,
                                     std::size_t limit) {
  heading = utf8::trim(heading);
  const auto found = candidates(outline, heading);
  if (found.empty()) return SectionNotFound{};
  if (found.size() == 1) return SectionFound{section_body_for_heading(text, outline, outline[found[0]], limit)};
  if (index_given) {
    if (index < found.size()) return SectionFound{section_body_for_heading(text, outline, outline[found[index]], limit)};
    return SectionAmbiguous{{fmt::format("section_index={} 越界（共 {} 个同名标题「{}」）", index, found.size(), heading)}};
  }
  SectionAmbiguous ambiguous;
  for (std::size_t i = 0; i < found.size(); ++i)
    ambiguous.lines.push_back(fmt::format("[{}] {} (level {})", i, outline[found[i]].title, outline[found[i]].level));
  return ambiguous;
}

SectionResult get_section_by_outline_index(std::string_view text, std::size_t position, std::size_t limit) {
  const auto outline = parse_md_headings_for_outline(text);
  if (position >= outline.size()) return SectionNotFound{};
  return SectionFound{section_body_for_heading(text, outline, outline[position], limit)};
}

std::optional<std::size_t> outline_index_for_section_heading(std::string_view text, std::string_view heading,
                                                             bool index_given, std::size_t index) {
  return outline_index_for_section_heading(parse_md_headings_for_outline(text), heading, index_given, index);
}

std::optional<std::size_t> outline_index_for_section_heading(const std::vector<MdHeading>& outline,
                                                             std::string_view heading, bool index_given,
                                                             std::size_t index) {
  const auto found = candidates(outline, utf8::trim(heading));
  if (found.size() == 1) return found[0];
  if (found.size() > 1 && index_given && index < found.size()) return found[index];
  return std::nullopt;
}

}  // namespace kyv::plan_markdown
