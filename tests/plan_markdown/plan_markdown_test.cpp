#include <gtest/gtest.h>

#include "plan_markdown/plan_markdown.h"

namespace kyv::plan_markdown {
namespace {

std::string titles(std::string_view text) {
  std::string out;
  for (const auto& h : parse_md_headings_for_outline(text))
    out += fmt::format("[{}:{}:{}:{}]", static_cast<int>(h.level), h.title, h.line_start, h.body_start);
  return out;
}

std::string section_text(const SectionResult& r) {
  if (auto* found = std::get_if<SectionFound>(&r)) return "found:" + found->body;
  if (auto* ambiguous = std::get_if<SectionAmbiguous>(&r)) return "ambiguous:" + fmt::format("{}", fmt::join(ambiguous->lines, "|"));
  return "not found";
}

TEST(Outline, HeadingsOutsideFencesWithCharacterOffsets) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"# A\n## B\ntext\n# C\nmore", "[1:A:0:4][2:B:4:9][1:C:14:18]"},
      {"```\n# in\n```\n# out", "[1:out:13:18]"},
      {"~~~\n# in\n~~~\n# out", "[1:out:13:18]"},
      {"````\n# a\n```\n# b\n````\n# c", "[1:c:22:25]"},
      {"```\n# a\n~~~\n# b", ""},
      {"```\n# a\n``` x\n# b", ""},
      {"```\n# a\n```\r\n# b", ""},
      {"   ```\n# a\n   ```  \t\n# b", "[1:b:21:24]"},
      {"#a\n####### seven\n\t# tab", ""},
      {"        ## deep", "[2:deep:0:15]"},
      {"## Title ##\n## C#\n## x\r\n", "[2:Title:0:12][2:C:12:18][2:x:18:24]"},
      {"中文\n# 标题", "[1:标题:3:7]"},
      {"text\n###", "[3::5:8]"},
      {"###\ntext", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(titles(text), expected) << text;
}

TEST(Sections, BodiesEndAtTheNextHeadingOfTheSameOrAHigherLevel) {
  const std::string text = "# A\n## B\ntext\n# C\nmore";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A", "found:## B\ntext"}, {"B", "found:text"}, {" C ", "found:more"}, {"c", "not found"}};
  for (const auto& [heading, expected] : cases)
    EXPECT_EQ(section_text(get_section_by_heading(text, heading, false, 0, 1000)), expected) << heading;
  EXPECT_EQ(section_text(get_section_by_heading("# Long\n" + std::string(10000, 'x'), "Long", false, 0, 100)),
            "found:" + std::string(100, 'x'));
  EXPECT_EQ(section_text(get_section_by_outline_index(text, 1, 1000)), "found:text");
  EXPECT_EQ(section_text(get_section_by_outline_index(text, 3, 1000)), "not found");
}

TEST(Sections, SameTitlesAreToldApartByIndex) {
  const std::string text = "## 背景\n一\n### 背景\n二";
  EXPECT_EQ(section_text(get_section_by_heading(text, "背景", false, 0, 1000)),
            "ambiguous:[0] 背景 (level 2)|[1] 背景 (level 3)");
  EXPECT_EQ(section_text(get_section_by_heading(text, "背景", true, 1, 1000)), "found:二");
  EXPECT_EQ(section_text(get_section_by_heading(text, "背景", true, 2, 1000)),
            "ambiguous:section_index=2 越界（共 2 个同名标题「背景」）");
  EXPECT_EQ(section_text(get_section_by_heading("## 背景\n唯一", "背景", true, 5, 1000)), "found:唯一");
  EXPECT_EQ(outline_index_for_section_heading("# x\n" + text, "背景", true, 1), 2u);
  EXPECT_EQ(outline_index_for_section_heading(text, "背景", false, 0), std::nullopt);
  EXPECT_EQ(outline_index_for_section_heading("# a\n# b", "b", false, 0), 1u);
}

}  // namespace
}  // namespace kyv::plan_markdown
