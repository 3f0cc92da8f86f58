#include "shell_os/clipboard.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "commands/router.h"
#include "core/encoding.h"
#include "shell_os/commands.h"

namespace kyv {
namespace {

using shell_os::ClipboardImage;

class FailingClipboard final : public shell_os::Clipboard {
 public:
  Result<std::optional<std::string>> read_html() override { return fail("clipboard is locked by another app"); }
  Result<std::optional<std::string>> read_text() override { return std::optional<std::string>("x"); }
  Result<std::optional<ClipboardImage>> read_image() override { return fail("no image reader"); }
};

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shell_os::set_clipboard(clipboard);
    shell_os::register_commands(router);
  }
  void TearDown() override { shell_os::set_clipboard(nullptr); }

  commands::Answer invoke(const std::string& name) {
    commands::Call call;
    call.command = name;
    return router.invoke_here(std::move(call));
  }

  std::shared_ptr<shell_os::InProcessClipboard> clipboard = std::make_shared<shell_os::InProcessClipboard>();
  ManagedStates states;
  commands::Router router{nullptr, &states};
};

std::uint32_t be32(const std::string& s, std::size_t at) {
  auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST_F(ClipboardTest, ReadContentKeepsWhatIsNotBlankUntrimmed) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt html, text;
    Json expected;  // null: rejected as empty
  };
  const Case cases[] = {
      {"<b>hi</b>", "hi", {{"html", "<b>hi</b>"}, {"text", "hi"}}},
      {std::nullopt, "  plain \n", {{"html", nullptr}, {"text", "  plain \n"}}},
      {"<p>x</p>", " \u3000\t", {{"html", "<p>x</p>"}, {"text", nullptr}}},
      {"  ", "copied", {{"html", nullptr}, {"text", "copied"}}},
      {std::nullopt, " \n\t", nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    clipboard->set(c.html, c.text);
    auto answer = invoke("clipboard_read_content");
    if (c.expected.is_null()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, Json("剪贴板为空或无法读取"));
    } else {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.value.dump(), c.expected.dump());  // key order too
    }
  }
}

TEST_F(ClipboardTest, ImageIsAnswersAsDecodablePngInBase64) {
  clipboard->set(std::nullopt, "only text");
  auto answer = invoke("clipboard_read_image_png_base64");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("剪贴板中无图片或无法读取: ")) << answer.value;

  // 2x2 pixels: red, green / blue, half-transparent white.
  ClipboardImage image{2, 2, std::string("\xff\0\0\xff\0\xff\0\xff\0\0\xff\xff\xff\xff\xff\x80", 16)};
  clipboard->set(std::nullopt, std::nullopt, image);
  answer = invoke("clipboard_read_image_png_base64");
  ASSERT_TRUE(answer.ok) << answer.value;
  std::string text = answer.value.get<std::string>();
  EXPECT_FALSE(text.starts_with("data:"));
  auto png = encoding::base64_decode(text);  // standard alphabet, padded
  ASSERT_TRUE(png) << png.error();

  ASSERT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_EQ(png->substr(12, 4), "IHDR");
  EXPECT_EQ(be32(*png, 16), 2u);
  EXPECT_EQ(be32(*png, 20), 2u);
  EXPECT_EQ(png->substr(24, 2), std::string("\x08\x06", 2));
  // IHDR's CRC covers its type and data.
  EXPECT_EQ(be32(*png, 29), crc32(0, reinterpret_cast<const Bytef*>(png->data() + 12), 17));
  std::size_t idat = 33;
  ASSERT_EQ(png->substr(idat + 4, 4), "IDAT");
  std::uint32_t len = be32(*png, idat);
  std::string raw(2 * (1 + 8), '\0');
  uLongf raw_len = raw.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(raw.data()), &raw_len,
                       reinterpret_cast<const Bytef*>(png->data() + idat + 8), len),
            Z_OK);
  EXPECT_EQ(raw, std::string("\0", 1) + image.rgba.substr(0, 8) + std::string("\0", 1) + image.rgba.substr(8));
  EXPECT_TRUE(png->ends_with(std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12)));

  clipboard->set(std::nullopt, std::nullopt, ClipboardImage{3, 1, std::string(4, '\0')});
  answer = invoke("clipboard_read_image_png_base64");
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("PNG encoding failed")) << answer.value;
}

TEST_F(ClipboardTest, ClipboardErrorsPassThroughUnchanged) {
  shell_os::set_clipboard(std::make_shared<FailingClipboard>());
  auto answer = invoke("clipboard_read_content");
  EXPECT_EQ(answer.value, Json("clipboard is locked by another app"));
  answer = invoke("clipboard_read_image_png_base64");
  EXPECT_EQ(answer.value, Json("剪贴板中无图片或无法读取: no image reader"));
}

}  // namespace
}  // namespace kyv
