#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell_common/file_types.h"
#include "shell_common/inbound_video_data_url.h"
#include "shell_common/style_config.h"

namespace kyv {
namespace {

TEST(StylePresets, TableAndJsonShape) {
  const auto presets = style_config::style_presets();
  ASSERT_EQ(presets.size(), 6u);
  const char* ids[] = {"default", "concise", "detailed", "professional", "first_principles", "systematic"};
  for (size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].id, ids[i]);
    EXPECT_EQ(presets[i].category, std::optional<std::string>(ids[i]));
  }
  EXPECT_EQ(presets[4].display_name, "第一性原理");
  EXPECT_EQ(presets[4].description, std::optional<std::string>("回到本质约束、重构问题、结论导向"));
  EXPECT_EQ(presets[5].prompt_suffix, "请系统化地组织回答，结构清晰、边界明确，便于后续演进。");

  EXPECT_EQ(style_config::to_json(presets[1]).dump(),
            R"({"id":"concise","displayName":"简洁","description":"清爽、收束、便于成稿","category":"concise",)"
            R"("promptSuffix":"请简洁作答，突出重点，避免冗长铺陈。"})");
  // Absent description is null, absent category is left out.
  style_config::StyleDef bare{"x", "X", std::nullopt, std::nullopt, "s"};
  EXPECT_EQ(style_config::to_json(bare).dump(), R"({"id":"x","displayName":"X","description":null,"promptSuffix":"s"})");
}

TEST(StylePresets, ResolveFallsBackToDefault) {
  const auto concise = style_config::resolve_style("concise");
  EXPECT_EQ(concise.prompt_suffix, "请简洁作答，突出重点，避免冗长铺陈。");
  EXPECT_EQ(concise.style_id, "concise");
  EXPECT_EQ(concise.display_name, "简洁");
  EXPECT_EQ(concise.version, "1");

  for (auto id : {std::optional<std::string_view>{}, std::optional<std::string_view>{""},
                  std::optional<std::string_view>{"   "}, std::optional<std::string_view>{"Concise"},
                  std::optional<std::string_view>{" concise"}, std::optional<std::string_view>{"nope"}}) {
    const auto style = style_config::resolve_style(id);
    EXPECT_EQ(style.style_id, "default") << (id ? *id : "<absent>");
    EXPECT_EQ(style.prompt_suffix, "请以自然、平衡的方式回答，兼顾清晰与完整。");
  }
}

TEST(StylePresets, SuffixHashIsSipHash13OfTheSuffixAndAnFFByte) {
  // Reference values from an independent SipHash-1-3 (zero key) over the UTF-8
  // suffix followed by 0xFF.
  EXPECT_EQ(style_config::resolve_style("default").suffix_hash, "2aff565eb43f7b11");
  EXPECT_EQ(style_config::resolve_style("concise").suffix_hash, "9639a1a3c2805408");
  EXPECT_EQ(style_config::resolve_style("concise").suffix_hash, style_config::resolve_style("concise").suffix_hash);
}

TEST(FileTypes, ExtensionTables) {
  struct Case {
    const char* ext;
    bool indexable;
    bool image;
  };
  const Case cases[] = {
      {"md", true, false},   {"markdown", true, false}, {"htm", true, false},  {"xlsb", true, false},
      {"epub", true, false}, {"pot", true, false},      {"jpg", false, true},  {"avif", false, true},
      {"jpeg", false, true}, {"tiff", false, false},    {"heic", false, false}, {"svg", false, false},
      {"PDF", false, false},  // callers lower-case first
      {"", false, false},    {".md", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_types::is_indexable_extension(c.ext), c.indexable) << c.ext;
    EXPECT_EQ(file_types::is_discoverable_image_extension(c.ext), c.image) << c.ext;
  }
}

TEST(InboundVideo, SniffMime) {
  const std::string ftyp12("\0\0\0\x18" "ftypisom", 12);
  const std::string ftyp11 = ftyp12.substr(0, 11);
  const std::string ebml("\x1A\x45\xDF\xA3\x01", 5);
  struct Case {
    std::string bytes;
    std::optional<std::string_view> declared;
    std::string_view mime;
  };
  const Case cases[] = {
      {ebml, " Video/MP4; codecs=\"avc1\" ", "video/mp4"},  // declared wins over bytes
      {ftyp12, "video/quicktime", "video/quicktime"},
      {ftyp12, "VIDEO/WEBM", "video/webm"},
      {ebml, "video/x-matroska", "video/webm"},  // unknown declared type: bytes decide
      {ftyp12, std::nullopt, "video/mp4"},
      {ebml, std::nullopt, "video/webm"},
      {ftyp11, std::nullopt, "video/mp4"},
      {"", std::nullopt, "video/mp4"},
      {"\x1A\x45\xDF", std::nullopt, "video/mp4"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(inbound_video_data_url::sniff_video_mime(c.bytes, c.declared), c.mime) << c.declared.value_or("-");
}

TEST(InboundVideo, DataUrl) {
  EXPECT_EQ(inbound_video_data_url::video_bytes_to_data_url("", std::nullopt), "data:video/mp4;base64,");
  EXPECT_EQ(inbound_video_data_url::video_bytes_to_data_url(std::string("\x1A\x45\xDF\xA3\xFF", 5), std::nullopt),
            "data:video/webm;base64,GkXfo/8=");
}

}  // namespace
}  // namespace kyv
