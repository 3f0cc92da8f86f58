#include "markdown_normalize/markdown_normalize.h"

#include <gtest/gtest.h>

namespace kyv::markdown_normalize {
namespace {

TEST(NormalizeMarkdownForDisk, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"x", "x"},
      {"a\r\nb\rc", "a\nb\rc"},
      {"\uFF0A item", "* item"},
      {"#Title\n####### seven", "# Title\n####### seven"},
      {"  • point\n•\n\t◦ deep", "  - point\n•\n\t- deep"},
      {"-**bold** item", "- **bold** item"},
      {"1.First", "1. First"},
      {"*word", "* word"},
      {"**strong** start", "**strong** start"},
      {"---\n***\n- - -", "---\n***\n- - -"},
      {"a\n\n\n\nb", "a\n\nb"},
      {"p\n\n&nbsp;\n\n&nbsp;\n\nq", "p\n\n\n\n\n\nq"},
      {"> a\n\n> b\n\n> c", "> a\n> b\n> c"},
      {"> a\n  \n> b", "> a\n\n> b"},
      {"| a | &nbsp; | &#160; | b |\n| --- | --- |", "| a | | | b |\n| --- | --- |"},
      {"- &nbsp;&nbsp;text", "- text"},
      {"end\n\n\n", "end\n"},
      {"end\n", "end\n"},
      // Fenced code keeps its lines in every pass (whichever fence character closes it).
      {"```\n#include <x>\n#!/bin/sh\n-flag\n• b\n~~~\n-after", "```\n#include <x>\n#!/bin/sh\n-flag\n• b\n~~~\n- after"},
      // Numbers are not list markers; emphasis is not a bullet.
      {"1.5 公斤\n-5°C\n+86 138\n*注意*：小心", "1.5 公斤\n-5°C\n+86 138\n*注意*：小心"},
      {"-中文\n+“引用”", "- 中文\n+ “引用”"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_markdown_for_disk(c.in), c.out) << c.in;
}

TEST(ListMarkerHelpers, ThematicBreaksAndFusion) {
  EXPECT_TRUE(is_unordered_list_thematic_break_line("   * * *", '*'));
  EXPECT_FALSE(is_unordered_list_thematic_break_line("\t---", '-'));
  EXPECT_FALSE(is_unordered_list_thematic_break_line("--", '-'));
  EXPECT_FALSE(is_unordered_list_thematic_break_line("+++", '+'));
  EXPECT_TRUE(should_repair_list_marker_fusion("「引」"));
  EXPECT_FALSE(should_repair_list_marker_fusion("("));
  EXPECT_FALSE(should_repair_list_marker_fusion(""));
}

TEST(NormalizeMarkdownForDisk, LinearOnHostileInput) {
  // Long runs that a backtracking engine would struggle with finish at once.
  std::string s(200000, '>');
  s += "\n\n";
  s += std::string(200000, ' ');
  s += "| " + std::string(100000, '|');
  EXPECT_FALSE(normalize_markdown_for_disk(s).empty());
}

}  // namespace
}  // namespace kyv::markdown_normalize
