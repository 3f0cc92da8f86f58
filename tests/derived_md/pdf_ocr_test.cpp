#include <gtest/gtest.h>

#include "derived_md/pdf_engine.h"
#include "host_tools/host_tools.h"
#include "support/documents/document_fixtures.h"
#include "support/temp_env.h"

namespace kyv::derived_md {
namespace {

using testing::TempEnv;
using testing::write_file;

// The test's own temporary folder, so that other tests' recognitions running
// at the same time never count.
void private_temp_dir(TempEnv& env) {
  fs::create_directories(env.root() / "tmp");
  env.set("TMPDIR", (env.root() / "tmp").string());
}

std::size_t ocr_temp_folders() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    if (e.path().filename().string().starts_with("kyv-pdf-ocr-")) ++n;
  return n;
}

// Counts pages and answers "text {n}", or what `page` decides.
struct Injected {
  int calls = 0;
  std::function<Result<platform_ocr::Recognised>(int)> page = [](int n) -> Result<platform_ocr::Recognised> {
    return platform_ocr::Recognised{"text " + std::to_string(n), "tesseract"};
  };
  RecognisePage fn() {
    return [this](const fs::path& png, const std::string&, const std::optional<fs::path>&, platform_ocr::EngineChoice) {
      EXPECT_TRUE(fs::exists(png));
      return page(++calls);
    };
  }
};

TEST(PdfOcr, PagesCapAndLabels) {
  TempEnv env;
  private_temp_dir(env);
  std::size_t folders = ocr_temp_folders();
  write_file(env.root() / "none.pdf", test::blank_pdf(0));
  Injected none;
  auto empty = pdf_ocr_to_markdown(env.root() / "none.pdf", PdfOcrMode::Auto, none.fn());
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->markdown, "# PDF OCR 预览");
  EXPECT_EQ(empty->engine_label, "macos_vision");

  write_file(env.root() / "100.pdf", test::blank_pdf(100));
  Injected hundred;
  auto r100 = pdf_ocr_to_markdown(env.root() / "100.pdf", PdfOcrMode::Auto, hundred.fn());
  ASSERT_TRUE(r100);
  EXPECT_EQ(hundred.calls, 100);
  EXPECT_EQ(r100->markdown.find("仅 OCR"), std::string::npos);
  EXPECT_TRUE(r100->engine_label.starts_with("pdfium+tesseract+"));

  write_file(env.root() / "150.pdf", test::blank_pdf(150));
  Injected capped;
  capped.page = [](int n) -> Result<platform_ocr::Recognised> {
    return platform_ocr::Recognised{"p", n == 100 ? "macos_vision" : "tesseract"};
  };
  auto r150 = pdf_ocr_to_markdown(env.root() / "150.pdf", PdfOcrMode::Auto, capped.fn());
  ASSERT_TRUE(r150);
  EXPECT_EQ(capped.calls, 100);
  EXPECT_TRUE(r150->markdown.ends_with("## 第 100 页\n\np\n\n\n> 仅 OCR 前 100 页，共 150 页。")) << r150->markdown.substr(r150->markdown.size() - 80);
  EXPECT_EQ(r150->engine_label, "macos_vision");  // the last page decides
  EXPECT_EQ(ocr_temp_folders(), folders);
}

TEST(PdfOcr, BlankPagesFailuresAndLockedFiles) {
  TempEnv env;
  private_temp_dir(env);
  std::size_t folders = ocr_temp_folders();
  write_file(env.root() / "3.pdf", test::blank_pdf(3));
  Injected blank_third;
  blank_third.page = [](int n) -> Result<platform_ocr::Recognised> {
    return platform_ocr::Recognised{n == 3 ? "" : "words", "tesseract"};
  };
  auto r = pdf_ocr_to_markdown(env.root() / "3.pdf", PdfOcrMode::Tesseract, blank_third.fn());
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->markdown.ends_with("## 第 3 页")) << r->markdown;

  Injected all_blank;
  all_blank.page = [](int) -> Result<platform_ocr::Recognised> { return platform_ocr::Recognised{"", "tesseract"}; };
  EXPECT_EQ(pdf_ocr_to_markdown(env.root() / "3.pdf", PdfOcrMode::Tesseract, all_blank.fn()).error(),
            "Tesseract 未识别到文字或不可用");

  Injected failing;
  failing.page = [](int n) -> Result<platform_ocr::Recognised> {
    if (n == 3) return fail("系统 OCR 失败：engine down");
    return platform_ocr::Recognised{"ok", "macos_vision"};
  };
  EXPECT_EQ(pdf_ocr_to_markdown(env.root() / "3.pdf", PdfOcrMode::System, failing.fn()).error(), "系统 OCR 失败：engine down");

  write_file(env.root() / "locked.pdf", test::encrypt_pdf(test::blank_pdf(2), "pw"));
  Injected never;
  EXPECT_EQ(pdf_ocr_to_markdown(env.root() / "locked.pdf", PdfOcrMode::Auto, never.fn()).error(),
            "pdf: document is password-protected");
  EXPECT_EQ(never.calls, 0);
  write_file(env.root() / "bad.pdf", "%PDF-1.4 nothing");
  EXPECT_EQ(pdf_ocr_to_markdown(env.root() / "bad.pdf", PdfOcrMode::Auto, never.fn()).error(),
            "pdf: cannot open document (damaged file or not a PDF)");
  EXPECT_EQ(ocr_temp_folders(), folders);
}

TEST(PdfOcr, RenderSizeIsBounded) {
  EXPECT_EQ(render_size(595, 842, 1800), std::pair(1800, 2547));
  auto [w, h] = render_size(1, 20000, 1800);
  EXPECT_LE(static_cast<uint64_t>(w) * static_cast<uint64_t>(h), kMaxPagePixels);
  EXPECT_EQ(render_size(0, 10, 1800), std::pair(0, 0));
}

TEST(PdfOcr, RealRecognitionOfAnImageOnlyPdf) {
  TempEnv env;
  tess_ocr_runtime_set(std::nullopt, "eng");
  write_file(env.root() / "scan.pdf", test::pdf_with_text_images({"KYV OCR 2026", "SECOND PAGE"}));
  auto tess = pdf_ocr_to_markdown(env.root() / "scan.pdf", PdfOcrMode::Tesseract);
  ASSERT_TRUE(tess) << tess.error();
  EXPECT_TRUE(tess->markdown.starts_with("# PDF OCR 预览\n\n## 第 1 页\n\n")) << tess->markdown;
  EXPECT_NE(tess->markdown.find("KYV OCR 2026"), std::string::npos) << tess->markdown;
  EXPECT_NE(tess->markdown.find("## 第 2 页\n\nSECOND PAGE"), std::string::npos) << tess->markdown;
  host_tools::RegistryLock registry;
  auto version = registry->probe_version_for("tesseract");
  EXPECT_EQ(tess->engine_label, "pdfium+tesseract+" + version.value_or("?"));
  auto system = pdf_ocr_to_markdown(env.root() / "scan.pdf", PdfOcrMode::System);
  ASSERT_TRUE(system) << system.error();
  EXPECT_EQ(system->engine_label, "macos_vision");
  EXPECT_NE(system->markdown.find("SECOND PAGE"), std::string::npos) << system->markdown;
  tess_ocr_runtime_set(std::nullopt, "");
  EXPECT_EQ(tess_ocr_lang_current(), "chi_sim+eng");
  tess_ocr_runtime_set(std::nullopt, "  eng  ");
  EXPECT_EQ(tess_ocr_lang_current(), "eng");
  tess_ocr_runtime_set(std::nullopt, "");
}

}  // namespace
}  // namespace kyv::derived_md
