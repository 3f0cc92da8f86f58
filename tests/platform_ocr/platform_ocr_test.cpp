#include "platform_ocr/platform_ocr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host_tools/host_tools.h"
#include "support/temp_env.h"

namespace kyv::platform_ocr {
namespace {

using testing::TempEnv;
using testing::write_file;

// A Tesseract stand-in registered as the tool's custom path: it records its
// arguments and prints what the test asks for.
struct FakeTesseract {
  TempEnv env;
  fs::path log = env.root() / "args.txt";
  explicit FakeTesseract(const std::string& body) {
    fs::path exe = env.root() / "tesseract.sh";
    write_file(exe, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + "'\n" + body);
    ::chmod(exe.c_str(), 0755);
    auto registry = host_tools::HostToolRegistry::new_with_optional_overlay(std::nullopt);
    registry.set_custom_path("tesseract", exe);
    host_tools::replace_registry(std::move(registry));
  }
  ~FakeTesseract() {
    // Without a custom path nor a tool at the usual places: no Tesseract.
    auto registry = host_tools::HostToolRegistry::new_with_optional_overlay(std::nullopt);
    registry.manifests.erase("tesseract");
    host_tools::replace_registry(std::move(registry));
  }
};

TEST(Tesseract, ArgumentVectorsAndOutcomes) {
  FakeTesseract fake("echo '  page text  '\n");
  auto without = try_tesseract_ocr("/tmp/p0.png", "chi_sim+eng", std::nullopt);
  EXPECT_EQ(without, "page text");
  EXPECT_EQ(testing::read_file(fake.log), "/tmp/p0.png\nstdout\n-l\nchi_sim+eng\n");
  ASSERT_TRUE(try_tesseract_ocr("/tmp/p0.png", "eng", fs::path("/data/tess")));
  EXPECT_EQ(testing::read_file(fake.log), "--tessdata-dir\n/data/tess\n/tmp/p0.png\nstdout\n-l\neng\n");
}

TEST(Tesseract, BlankOutputAndFailedRun) {
  {
    FakeTesseract blank("echo '   '\n");
    EXPECT_FALSE(try_tesseract_ocr("/tmp/p.png", "eng", std::nullopt));
    EXPECT_EQ(run_tesseract("/tmp/p.png", "eng", std::nullopt).outcome, TesseractRun::Outcome::Empty);
    EXPECT_EQ(ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Tesseract).error(),
              "Tesseract 未识别到文字或不可用");
  }
  FakeTesseract failing("echo 'bad image' >&2\nexit 1\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(try_tesseract_ocr("/tmp/p.png", "eng", std::nullopt));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[platform_ocr] tesseract OCR failed: exit:1:bad image\n\n");
  EXPECT_EQ(run_tesseract("/tmp/p.png", "eng", std::nullopt).outcome, TesseractRun::Outcome::Failed);
}

TEST(Preference, TextsAndLocales) {
  FakeTesseract fake("echo x\n");
  struct Case {
    std::optional<std::string> text;
    bool system_first;
  } cases[] = {{"System", true}, {" native ", true}, {"TESSERACT", false}, {std::nullopt, false}, {"other", false}};
  for (const auto& c : cases) EXPECT_EQ(parse_ocr_engine_preference(c.text), c.system_first) << c.text.value_or("-");
  using V = std::vector<std::string>;
  EXPECT_EQ(vision_locales_for_ocr_lang("chi_sim+eng"), (V{"zh-Hans", "en-US"}));
  EXPECT_EQ(vision_locales_for_ocr_lang(" ENG + jpn + eng "), (V{"en-US", "ja-JP"}));
  EXPECT_EQ(vision_locales_for_ocr_lang("xyz"), (V{"zh-Hans", "en-US"}));
  EXPECT_EQ(vision_locales_for_ocr_lang(""), (V{"zh-Hans", "en-US"}));
  EXPECT_EQ(vision_locales_for_ocr_lang("chi_tra+chi_sim"), (V{"zh-Hant", "zh-Hans"}));
}

TEST(Preference, UnsetWithoutTesseractPutsTheSystemFirst) {
  auto registry = host_tools::HostToolRegistry::new_with_optional_overlay(std::nullopt);
  registry.manifests.erase("tesseract");
  host_tools::replace_registry(std::move(registry));
  EXPECT_TRUE(parse_ocr_engine_preference(std::nullopt));
  EXPECT_FALSE(tesseract_available());
}

TEST(Automatic, FallbacksWithAnInjectedSystemEngine) {
  std::string system_text = "  line one  ";
  bool system_fails = false;
  macos::set_engine_for_tests([&](const fs::path&, std::string_view) -> Result<std::string> {
    if (system_fails) return fail("no image");
    return system_text;
  });
  {
    FakeTesseract fake("echo tess\n");
    set_ocr_engine_preference(true);
    auto r = ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Automatic);
    EXPECT_EQ(r->engine, "macos_vision");
    EXPECT_EQ(r->text, "  line one  ");  // untrimmed
    system_text = " ";
    ::testing::internal::CaptureStderr();
    r = ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Automatic);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[platform_ocr] native OCR empty, trying tesseract\n");
    EXPECT_EQ(r->engine, "tesseract");
    system_fails = true;
    ::testing::internal::CaptureStderr();
    r = ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Automatic);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[platform_ocr] native OCR failed, trying tesseract: no image\n");
    EXPECT_EQ(r->text, "tess");
    set_ocr_engine_preference(false);
    system_fails = false;
    EXPECT_EQ(ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Automatic)->engine, "tesseract");
    EXPECT_EQ(ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::System).error(), "系统 OCR 未识别到文字");
    system_fails = true;
    EXPECT_EQ(ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::System).error(), "系统 OCR 失败：no image");
  }
  // Tesseract missing: the system engine decides, even with nothing read.
  system_fails = false;
  system_text = "";
  auto r = ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Automatic);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->engine, "macos_vision");
  EXPECT_EQ(r->text, "");
  set_ocr_engine_preference(true);
  EXPECT_EQ(ocr_png_image_with_pref("/tmp/p.png", "eng", std::nullopt, EngineChoice::Automatic).error(),
            "系统 OCR 不可用或未识别到文字，且 Tesseract 不可用或识别失败");
  set_ocr_engine_preference(false);
  macos::set_engine_for_tests(nullptr);
}

TEST(SystemEngine, InProcessErrors) {
  EXPECT_EQ(macos::ocr_png("/nonexistent.png", "eng", std::nullopt).error(), "无法读取图像（PNG）");
  EXPECT_EQ(macos::ocr_png("/nonexistent.png", "zzz_nolang", std::nullopt).error(), "OCR 引擎初始化失败：zzz_nolang");
}

}  // namespace
}  // namespace kyv::platform_ocr
