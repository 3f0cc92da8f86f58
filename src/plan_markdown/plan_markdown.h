// The heading outline of a Markdown text and the body of one section.
//
// Only fenced code blocks and ATX headings are known: no setext headings,
// indented code, quotes, lists or HTML. Every position is a character offset
// (Unicode scalar values) counted from 0; lines end at "\n" only. Every call
// parses the text afresh; nothing fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kyv::plan_markdown {

struct MdHeading {
  std::uint8_t level = 1;      // 1..6, the number of "#"
  std::string title;           // without marks and closing "#", trimmed
  std::size_t line_start = 0;  // first character of the heading line
  std::size_t body_start = 0;  // just after the line's "\n", or the text length

  bool operator==(const MdHeading&) const = default;
};

struct SectionFound {
  std::string body;
  bool operator==(const SectionFound&) const = default;
};
// Candidate lines, or the one out-of-range text.
struct SectionAmbiguous {
  std::vector<std::string> lines;
  bool operator==(const SectionAmbiguous&) const = default;
};
struct SectionNotFound {
  bool operator==(const SectionNotFound&) const = default;
};
using SectionResult = std::variant<SectionFound, SectionAmbiguous, SectionNotFound>;

// The headings outside fences, in document order.
std::vector<MdHeading> parse_md_headings_for_outline(std::string_view text);

// From the heading's body start to the next heading of the same or a higher
// level (or the end), trimmed, cut to `limit` characters.
std::string section_body_for_heading(std::string_view text, const std::vector<MdHeading>& outline,
                                     const MdHeading& heading, std::size_t limit);

// The section whose title equals the trimmed heading text exactly; several
// are told apart by a 0-based index among them.
SectionResult get_section_by_heading(std::string_view text, std::string_view heading, bool index_given,
                                     std::size_t index, std::size_t limit);
// The same on an outline already parsed from `text`, for callers that need
// the outline again and should not parse it twice.
SectionResult get_section_by_heading(std::string_view text, const std::vector<MdHeading>& outline,
                                     std::string_view heading, bool index_given, std::size_t index,
                                     std::size_t limit);

SectionResult get_section_by_outline_index(std::string_view text, std::size_t position, std::size_t limit);

std::optional<std::size_t> outline_index_for_section_heading(std::string_view text, std::string_view heading,
                                                             bool index_given, std::size_t index);
std::optional<std::size_t> outline_index_for_section_heading(const std::vector<MdHeading>& outline,
                                                             std::string_view heading, bool index_given,
                                                             std::size_t index);

}  // namespace kyv::plan_markdown
