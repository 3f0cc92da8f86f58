#include <gtest/gtest.h>

#include "markdown_section_images/markdown_section_images.h"

namespace kyv::markdown_section_images {
namespace {

std::string target(std::string_view text, std::string_view ref, std::optional<std::size_t> index = std::nullopt) {
  auto r = resolve_image_target_by_ref(text, ref, index);
  return r ? *r : "error: " + r.error();
}

TEST(ChapterPrefix, NumberChainsEndAtABlankOrTheEnd) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"2.3 市场", "2.3", true},   {"2.3、市场", "2.3", true}, {"2.3", "2.3", true},  {"2.30 市场", "2.3", false},
      {"2.3.1 细分", "2.3", false}, {"2.3市场", "2.3", false},  {"1 概述", "1", true}, {"1.1 背景", "1", false},
  };
  for (const auto& [title, label, expected] : cases)
    EXPECT_EQ(heading_matches_chapter_prefix(title, label), expected) << title << " / " << label;
}

TEST(Placeholders, NamedByLabelAndOutlineIndexWhenTheLabelIsShared) {
  const std::string section = "前 ![规模](a.png) 中 ![](b.png) 后 ![a|b](c.png)";
  EXPECT_EQ(replace_markdown_images_with_placeholders("# 1 x\n## 2.3 市场\n" + section, section, "2.3 市场", std::nullopt),
            "前 [2.3-图片-1-规模] 中 [2.3-图片-2] 后 [2.3-图片-3-a b]");
  const std::string shared = "# 0\n# 1\n# 2\n# 3\n## 2.3 风险\n## 2.3 市场\n" + section;
  EXPECT_EQ(replace_markdown_images_with_placeholders(shared, "![规模](a.png)", "2.3 市场", std::nullopt),
            "[2.3#5-图片-1-规模]");
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"背景 与 目标", "[背景_与_目标-图片-1]"},
      {"背景与目标", "[背景与目标-图片-1]"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六", "[一二三四五六七八九十一二三四五六七八九十一二三四-图片-1]"},
      {"２.３ 全角", "[２.３-图片-1]"},
  };
  for (const auto& [heading, expected] : labels)
    EXPECT_EQ(replace_markdown_images_with_placeholders("## " + heading + "\n![](x.png)", "![](x.png)", heading,
                                                        std::nullopt),
              expected)
        << heading;
}

TEST(ImageRefs, ResolveToTheLinkTargetOrExplain) {
  const std::string doc =
      "# 1 概述\n![](one.png)\n## 1.1 背景\n![x]( two.png )\n![](three.png)\n## 2.3 风险\n![](r.png)\n## 2.3 市场\n"
      "![规模](m.png)\n## 背景与目标\n![](g.png)";
  const std::string invalid =
      "error: image_ref 须为「章节号-图片-编号」或「章节号#outline_index-图片-编号」，例如 1.1-图片-1、1.1#4-图片-1，当前: ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1.1-图片-1", "two.png"},
      {" 1.1-图片-2 ", "three.png"},
      {"1-图片-3", "three.png"},
      {"背景与目标-图片-1", "g.png"},
      {"2.3#3-图片-1", "m.png"},
      {"1.1#0-图片-1", "one.png"},
      {"2.3-图片-1",
       "error: 章节号「2.3」在文中对应 2 段不同标题，仅用「2.3」无法区分。请使用带大纲序号的 image_ref：「2.3#<index>-图片-1」，"
       "其中 <index> 为 Fr 标题大纲 headings 数组下标（0-based）。当前匹配的标题：2.3 风险；2.3 市场"},
      {"1.1-图片-3", "error: 该节内只有 2 张图片，无法取第 3 张（image_ref=1.1-图片-3）"},
      {"9-图片-1", "error: 未找到与章节号「9」匹配的标题"},
      {"1#9-图片-1", "error: outline 中不存在 index=9，请核对 Fr 标题大纲 headings 数组下标（0-based）"},
      {"1.1-图片-0", invalid + "1.1-图片-0"},
      {"1.1-图片-", invalid + "1.1-图片-"},
      {"-图片-1", invalid + "-图片-1"},
      {"2.3-图片-1-规模", invalid + "2.3-图片-1-规模"},
      {"1.1-图片-１", invalid + "1.1-图片-１"},
      {"1.1-图片-99999999999999999999", invalid + "1.1-图片-99999999999999999999"},
      {"1.1#x-图片-1", "error: 未找到与章节号「1.1#x」匹配的标题"},
      {"1#１-图片-1", invalid + "1#１-图片-1"},
  };
  for (const auto& [ref, expected] : cases) EXPECT_EQ(target(doc, ref), expected) << ref;
}

}  // namespace
}  // namespace kyv::markdown_section_images
