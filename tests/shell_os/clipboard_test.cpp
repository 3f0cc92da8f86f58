#include "shell_os/clipboard.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "commands/router.h"
#include "core/encoding.h"
#include "shell_os/commands.h"
#include "support/temp_env.h"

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

// The desktop's clipboard through stand-ins of `wl-paste` and `xclip` on
// PATH: each prints which program answered and for which type.
class DesktopClipboardTest : public ::testing::Test {
 protected:
  DesktopClipboardTest() {
    const auto bin = env_.root() / "bin";
    for (const char* program : {"wl-paste", "xclip"}) {
      testing::write_file(bin / program,
                          fmt::format("#!/bin/sh\n"
                                      "[ -n \"$CLIP_SLEEP\" ] && sleep \"$CLIP_SLEEP\"\n"
                                      "case \"$*\" in\n"
                                      "  *text/html*) [ -n \"$CLIP_NO_HTML\" ] && exit 1; printf '<b>{0}</b>' ;;\n"
                                      "  *image/png*) cat \"$CLIP_IMAGE\" || exit 1 ;;\n"
                                      "  *) printf '{0} %s\\377' \"$*\" ;;\n"
                                      "esac\n",
                                      program));
      std::filesystem::permissions(bin / program, std::filesystem::perms(0755));
    }
    env_.set("PATH", bin.string() + ":/usr/bin:/bin");
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    env_.set("DISPLAY", std::nullopt);
    fallback_->set("<i>kept</i>", "in process", ClipboardImage{1, 1, std::string("\0\0\0\xff", 4)});
  }

  testing::TempEnv env_;
  std::shared_ptr<shell_os::InProcessClipboard> fallback_ = std::make_shared<shell_os::InProcessClipboard>();
  shell_os::DesktopClipboard clipboard_{fallback_, std::chrono::milliseconds(1000)};
};

TEST_F(DesktopClipboardTest, TheSessionDecidesWhichClipboardIsRead) {
  struct Case {
    std::optional<std::string> wayland, display;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"wayland-0", ":0", {{"html", "<b>wl-paste</b>"}, {"text", "wl-paste --no-newline --type text\uFFFD"}}},
      {std::nullopt, ":0", {{"html", "<b>xclip</b>"}, {"text", "xclip -selection clipboard -o -t UTF8_STRING\uFFFD"}}},
      {"", "", {{"html", "<i>kept</i>"}, {"text", "in process"}}},
  };
  for (const auto& c : cases) {
    env_.set("WAYLAND_DISPLAY", c.wayland);
    env_.set("DISPLAY", c.display);
    auto got = shell_os::clipboard_read_content(clipboard_);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, c.expected) << c.wayland.value_or("-") << " " << c.display.value_or("-");
  }
  // A session whose helper is not installed reads the in-process store.
  env_.set("DISPLAY", ":0");
  env_.set("PATH", "/nonexistent");
  EXPECT_EQ(shell_os::clipboard_read_content(clipboard_)->at("text"), "in process");
}

TEST_F(DesktopClipboardTest, MissingContentSlowHelpersAndImages) {
  env_.set("WAYLAND_DISPLAY", "wayland-0");
  env_.set("CLIP_NO_HTML", "1");
  auto content = shell_os::clipboard_read_content(clipboard_);
  ASSERT_TRUE(content) << content.error();
  EXPECT_EQ(content->at("html"), nullptr);

  env_.set("CLIP_SLEEP", "5");
  auto slow = shell_os::clipboard_read_content(clipboard_);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "wl-paste did not answer within 1000 ms");
  env_.set("CLIP_SLEEP", std::nullopt);

  // The image as the desktop hands it out: PNG bytes, passed on as they are.
  const std::string png = *shell_os::encode_png(ClipboardImage{1, 1, std::string("\xff\0\0\xff", 4)});
  testing::write_file(env_.root() / "image.png", png);
  env_.set("CLIP_IMAGE", (env_.root() / "image.png").string());
  EXPECT_EQ(*shell_os::clipboard_read_image_png_base64(clipboard_), encoding::base64_encode(png));
  testing::write_file(env_.root() / "image.png", "GIF89a");
  EXPECT_EQ(shell_os::clipboard_read_image_png_base64(clipboard_).error(),
            "剪贴板中无图片或无法读取: the clipboard image is not a PNG file");
  env_.set("CLIP_IMAGE", (env_.root() / "none.png").string());
  EXPECT_EQ(shell_os::clipboard_read_image_png_base64(clipboard_).error(),
            "剪贴板中无图片或无法读取: the clipboard holds no image");
}

}  // namespace
}  // namespace kyv
