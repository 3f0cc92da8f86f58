#include <gtest/gtest.h>

#include <string>

#include "web_image_download/page_images.h"

namespace kyv::web_image_ingest_profile {
namespace {

TEST(PageKind, ShortTextWithImagesIsAnImagePage) {
  const std::string long_text(200, 'w');
  EXPECT_TRUE(derive_page_kind(std::nullopt, "short snippet", true));
  EXPECT_FALSE(derive_page_kind(std::nullopt, "short snippet", false));
  EXPECT_FALSE(derive_page_kind(long_text, "short", true));
  // A blank full text falls back to the snippet; white space is not counted.
  EXPECT_FALSE(derive_page_kind("   ", long_text, true));
  EXPECT_TRUE(derive_page_kind(std::string(199, 'w') + std::string(500, ' '), "", true));
  EXPECT_TRUE(derive_page_kind("", "", true));
}

TEST(AdjacentText, FindsRawAndNormalisedEmbeds) {
  const std::string before = "Intro " + std::string(300, 'b');
  const std::string after = std::string(300, 'a') + " outro";
  const std::string page = before + "\n![a cat](https://x.test/cat.png?)\n" + after;

  EXPECT_TRUE(image_url_in_markdown_image_syntax(page, "https://x.test/cat.png?"));
  // Found through its normalised form.
  EXPECT_TRUE(image_url_in_markdown_image_syntax(page, "https://X.test/cat.png#frag"));
  EXPECT_FALSE(image_url_in_markdown_image_syntax(page, "https://x.test/dog.png"));
  EXPECT_FALSE(image_url_in_markdown_image_syntax("", "https://x.test/cat.png?"));
  EXPECT_FALSE(image_url_in_markdown_image_syntax(page, "  "));

  auto snippet = adjacent_text_snippet_for_image_url(page, "https://x.test/cat.png?", 500);
  ASSERT_TRUE(snippet);
  // The line breaks around the embed are within the 200 characters, then trimmed.
  EXPECT_EQ(*snippet, std::string(199, 'b') + " … " + std::string(199, 'a'));
  EXPECT_EQ(adjacent_text_snippet_for_image_url(page, "https://x.test/cat.png?", 10)->size(), 10u);
  EXPECT_FALSE(adjacent_text_snippet_for_image_url(page, "https://x.test/dog.png", 500));

  EXPECT_EQ(adjacent_plain_chars_for_image_url(page, "https://x.test/cat.png?"), 610u);
  const std::string wide = std::string(500, 'b') + "![c](u)" + std::string(500, 'a');
  EXPECT_EQ(adjacent_plain_chars_for_image_url(wide, "u"), 800u);
  EXPECT_EQ(adjacent_plain_chars_for_image_url("**[x]** `y` ![i](u) # (z)!", "u"), 3u);
  EXPECT_EQ(adjacent_plain_chars_for_image_url(page, "https://x.test/dog.png"), 0u);
}

TEST(VisionContext, UsesNearbyTextElsePageContext) {
  const std::string page = "Before text. ![p](https://x.test/p.png) After text.";
  EXPECT_EQ(build_per_image_vision_context(" q ", " t ", " https://x.test/page ", "https://x.test/p.png", page, "ctx"),
            "搜索词：q；页面标题：t；页面URL：https://x.test/page；图片URL：https://x.test/p.png；邻段正文：Before text. … After "
            "text.");
  EXPECT_EQ(build_per_image_vision_context("q", "t", "u", "https://x.test/other.png", page, std::string(700, 'c')),
            "搜索词：q；页面标题：t；页面URL：u；图片URL：https://x.test/other.png；邻段正文：" + std::string(600, 'c'));
}

}  // namespace
}  // namespace kyv::web_image_ingest_profile
