#include <gtest/gtest.h>

#include "derived_md/derived_md.h"
#include "officetext_derived/officetext_derived.h"
#include "support/documents/document_fixtures.h"
#include "support/temp_env.h"

namespace kyv::derived_md {
namespace {

using testing::TempEnv;
using testing::write_file;

struct Engines {
  int pdfium_calls = 0;
  bool pdfium = true;
  bool tesseract = true;
  std::optional<std::string> ocr_error;
  Engines() { install(); }
  void install() {
    PdfEngines e;
    e.pdfium_singleton = [this]() -> Result<void> {
      ++pdfium_calls;
      if (!pdfium) return fail("no engine");
      return {};
    };
    e.tesseract_resolved = [this] { return tesseract; };
    e.pdf_ocr_to_markdown = [this](const fs::path&, PdfOcrMode mode) -> Result<PdfOcrOutcome> {
      if (ocr_error) return fail(*ocr_error);
      return PdfOcrOutcome{"# PDF OCR 预览", mode == PdfOcrMode::System ? "macos_vision" : "pdfium+tesseract+5"};
    };
    set_pdf_engines(e);
  }
  ~Engines() { set_pdf_engines({}); }
};

Result<Conversion> convert(const fs::path& root, const std::string& rel, std::optional<std::string> id = std::nullopt) {
  fs::path md = derived_md_file_path(root, rel);
  return convert_by_extension(root / rel, rel, md, "KYV/derived/" + rel + ".md", id);
}

// Lines of ten letters that hold `n` non-blank characters in all.
std::vector<std::string> letters(int n) {
  std::vector<std::string> lines;
  for (; n > 0; n -= 10) lines.push_back(std::string(std::min(n, 10), 'x'));
  return lines;
}

TEST(PdfPipeline, TextLayerOcrAndFallbacks) {
  TempEnv env;
  Engines e;
  fs::path root = env.root();
  write_file(root / "full.pdf", test::pdf_with_text({letters(200)}));
  auto full = convert(root, "full.pdf");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->kind, "officetext");
  EXPECT_EQ(full->note, "officetext 已转换（Pdf）。");
  EXPECT_EQ(e.pdfium_calls, 0);

  write_file(root / "short.pdf", test::pdf_with_text({letters(199)}));
  e.pdfium = false;
  auto short_text = convert(root, "short.pdf");
  ASSERT_TRUE(short_text);
  EXPECT_EQ(short_text->kind, "officetext");
  EXPECT_EQ(short_text->note, "officetext 输出文本过少，可能为扫描版。");

  e.pdfium = true;
  auto scanned = convert(root, "short.pdf");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->kind, "pdfium_tesseract");
  EXPECT_EQ(scanned->version, "pdfium+tesseract+5");
  EXPECT_FALSE(fs::exists(derived_md_file_path(root, "short.pdf")));

  write_file(root / "bad.pdf", "%PDF-1.4 broken");
  e.ocr_error = "B";
  EXPECT_EQ(convert(root, "bad.pdf").error(),
            "officetext 转换失败：officetext: PDF cannot be opened (damaged or not a PDF) OCR 失败：B");
  e.pdfium = false;
  EXPECT_EQ(convert(root, "bad.pdf").error(), "officetext 转换失败：officetext: PDF cannot be opened (damaged or not a PDF)");
  write_file(root / "blank.pdf", test::pdf_with_text({{}}));
  EXPECT_EQ(convert(root, "blank.pdf").error(), "officetext 输出文本过少，可能为扫描版。");
}

TEST(Requests, Table) {
  TempEnv env;
  Engines e;
  fs::path root = env.root();
  write_file(root / "a.pdf", test::pdf_with_text({{"x"}}));
  write_file(root / "p.HTM", "<p>x</p>");
  write_file(root / "a.docx", "x");
  write_file(root / "media/talk.mp3", "x");
  write_file(root / "noext", "x");
  struct Case {
    const char* rel;
    std::optional<std::string> id;
    const char* error;
  } refusals[] = {
      {"p.HTM", "HTML_H2M", "不支持的 HTML 转换器：HTML_H2M"},
      {"a.docx", "html_h2m", "不支持的转换器：html_h2m（.docx）"},
      {"media/talk.mp3", "officetext", "不支持的转换器 officetext（mp3）"},
      {"a.pdf", "pending_stt", "不支持的 PDF 转换器：pending_stt"},
      {"a.pdf", "inproc_pdf_extract", "不支持的 PDF 转换器：inproc_pdf_extract"},
      {"noext", std::nullopt, "不支持的派生类型: "},
  };
  for (const auto& c : refusals) EXPECT_EQ(convert(root, c.rel, c.id).error(), c.error) << c.rel;

  auto media = convert(root, "media/talk.mp3", "pending_stt");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->markdown,
            "# 音视频转写占位\n\n源文件：`media/talk.mp3`\n\n后续将通过 ffmpeg 与语音识别生成正文；当前仅占位。\n");
  auto windows = convert(root, "a.pdf", "windows_media_ocr");
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->kind, "macos_vision");
  auto tess = convert(root, "a.pdf", "tesseract");
  ASSERT_TRUE(tess);
  EXPECT_EQ(tess->note, "已用 Tesseract OCR 重新转换。");
  e.tesseract = false;
  EXPECT_EQ(convert(root, "a.pdf", "pdfium_tesseract").error(), "Tesseract OCR 或 Pdfium 不可用");
  EXPECT_TRUE(convert(root, "p.HTM", "  Auto "));
}

TEST(Options, LabelsAndChoices) {
  Engines e;
  EXPECT_EQ(list_derived_converter_options("a.pdf").size(), 4u);
  e.tesseract = false;
  EXPECT_EQ(list_derived_converter_options("a.PDF").size(), 3u);
  EXPECT_EQ(converter_options_json(list_derived_converter_options("x.md")).dump(),
            R"([{"id":"auto","label":"自动","recommended":true}])");
  EXPECT_EQ(converter_options_json(list_derived_converter_options("a.docx"))[1]["recommended"], true);
  EXPECT_EQ(converter_kind_label("inproc_xlsx"), "Tabvora 表格");
  EXPECT_EQ(converter_kind_label("text"), "text");
  EXPECT_EQ(converter_kind_label(""), "");
}

TEST(OfficetextDerived, AssetExtensionsAndMediaFolder) {
  using officetext_derived::asset_extension;
  EXPECT_EQ(asset_extension("image/jpeg", "media/photo.JPEG"), "jpg");
  EXPECT_EQ(asset_extension("application/x-emf", "a/b.EMF"), "emf");
  EXPECT_EQ(asset_extension("application/x", "noext"), "bin");
  TempEnv env;
  write_file(env.root() / "t.csv", "a\n");
  fs::path md = env.root() / "KYV/derived/t.csv.md";
  write_file(env.root() / "KYV/derived/t.csv_officetext_media/old", "x");
  auto r = officetext_derived::convert_to_derived_markdown(env.root() / "t.csv", md, "KYV/derived/t.csv.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->asset_count, 0u);
  // Without media the existing folder is left alone.
  EXPECT_TRUE(fs::exists(env.root() / "KYV/derived/t.csv_officetext_media/old"));
  // A plain file where the media folder belongs fails the call.
  write_file(env.root() / "n.rtf", "{\\rtf1 x{\\pict\\pngblip 89}}");
  write_file(env.root() / "KYV/derived/n.rtf_officetext_media", "blocker");
  fs::permissions(env.root() / "KYV/derived", fs::perms::owner_read | fs::perms::owner_exec);
  auto blocked = officetext_derived::convert_to_derived_markdown(env.root() / "n.rtf", env.root() / "KYV/derived/n.rtf.md",
                                                                 "KYV/derived/n.rtf.md");
  fs::permissions(env.root() / "KYV/derived", fs::perms::owner_all);
  if (::geteuid() != 0) EXPECT_FALSE(blocked);
}

}  // namespace
}  // namespace kyv::derived_md
