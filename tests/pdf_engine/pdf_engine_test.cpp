#include "derived_md/pdf_engine.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace kyv::derived_md {
namespace {

// One sequence: every step depends on the load state the one before left.
TEST(PdfiumLoading, StrategyStatesAndBinding) {
  testing::TempEnv env;
  // A library lacking a function: the version advice names the build needed.
  pdfium_set_strategy_if_allowed(fs::path(FAKE_PDFIUM_NORENDER));
  std::string detail = pdfium_detail();
  EXPECT_NE(detail.find("chromium/7763"), std::string::npos) << detail;
  EXPECT_NE(detail.find("dlsym FPDF_RenderPageBitmap"), std::string::npos) << detail;

  // A fixed path to a missing file fails, and keeps failing without a new
  // attempt even once a library appears there.
  fs::path later = env.root() / "lib" / "libpdfium.so";
  pdfium_set_strategy_if_allowed(later);
  auto first = pdfium_singleton();
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("无法从「" + later.string() + "」加载 Pdfium：")) << first.error();
  fs::create_directories(later.parent_path());
  fs::copy_file(FAKE_PDFIUM, later);
  EXPECT_EQ(pdfium_singleton().error(), first.error());
  // Setting the same strategy (spelled differently) allows a new attempt.
  pdfium_set_strategy_if_allowed(env.root() / "lib" / "." / "libpdfium.so");
  auto loaded = pdfium_singleton();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(pdfium_detail(), "已加载");
  EXPECT_TRUE(pdfium_strategy_text().starts_with("fixed:"));

  testing::write_file(env.root() / "any.pdf", "%PDF-1.4");
  auto doc = (*loaded)->open(env.root() / "any.pdf");
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ((*doc)->page_count(), 1);
  auto bmp = (*doc)->render(0, 1800);
  ASSERT_TRUE(bmp) << bmp.error();
  EXPECT_EQ(bmp->width, 1800);
  EXPECT_EQ(bmp->height, 1800);
  EXPECT_EQ(bmp->rgb[0], 0x80);
  EXPECT_EQ(bmp->rgb.back(), 0x80);

  // Loaded is final: another strategy changes nothing.
  pdfium_set_strategy_if_allowed(std::nullopt);
  EXPECT_TRUE(pdfium_strategy_text().starts_with("fixed:"));
  EXPECT_TRUE(pdfium_singleton());
}

}  // namespace
}  // namespace kyv::derived_md
