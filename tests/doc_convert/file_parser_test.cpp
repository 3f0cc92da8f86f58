#include "file_parser/file_parser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "doc_convert/doc_convert.h"
#include "support/documents/document_fixtures.h"
#include "support/temp_env.h"

namespace kyv::file_parser {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;
using testing::write_file;

void sparse_file(const fs::path& p, uint64_t size) {
  write_file(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

TEST(Extraction, SizeCapIsCheckedBeforeReading) {
  TempEnv env;
  fs::path exact = env.root() / "exact.md", over = env.root() / "over.md";
  sparse_file(exact, 125829120);
  sparse_file(over, 125829121);
  EXPECT_TRUE(extract_text_from_path(exact));
  EXPECT_EQ(extract_text_from_path(over).error(), "文件超过提取上限（120 MB），当前约 121 MB");
  EXPECT_EQ(extract_markdown_from_path(over).error(), "文件超过预览上限（120 MB），当前约 121 MB");
}

TEST(Extraction, ClassesNotesAndErrors) {
  TempEnv env;
  auto at = [&](const char* name, const std::string& content) {
    write_file(env.root() / name, content);
    return env.root() / name;
  };
  std::string md = "keep <!-- hidden\nnote --> ![x](data:image/png;base64,AAAA \"t\") ![r](rel.png)";
  auto upper = extract_markdown_from_path(at("NOTE.MD", md));
  ASSERT_TRUE(upper);
  EXPECT_EQ(upper->first, md);
  EXPECT_FALSE(upper->second);
  EXPECT_EQ(*extract_text_from_path(env.root() / "NOTE.MD"), "keep  [图片] ![r](rel.png)");

  auto html = extract_markdown_from_path(at("p.html", "<h1>Hi</h1>"));
  ASSERT_TRUE(html);
  EXPECT_EQ(html->first, "# Hi");
  EXPECT_EQ(html->second, "已用 html_h2m 转换 HTML。");
  auto csv = extract_markdown_from_path(at("t.csv", "a\n1\n"));
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->second, "已用 officetext 转换（.csv）。");

  EXPECT_EQ(extract_text_from_path(at("noext", "x")).error(), "不支持的文件类型: ");
  EXPECT_EQ(extract_markdown_from_path(at("a.bin", "x")).error(), "不支持的文件类型: bin");
  auto missing = extract_text_from_path(env.root() / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();
  EXPECT_TRUE(extract_text_from_path(at("bad.txt", "a\xFF")).error().starts_with("invalid utf-8 sequence"));

  // A pipe or a folder under a document's name is refused at once, never
  // waited on (nobody writes to the pipe).
  ASSERT_EQ(::mkfifo((env.root() / "pipe.md").c_str(), 0644), 0);
  fs::create_directory(env.root() / "folder.docx");
  const std::pair<const char*, const char*> special[] = {{"pipe.md", "Invalid argument (os error 22)"},
                                                         {"folder.docx", "Is a directory (os error 21)"}};
  for (auto [name, error] : special) {
    EXPECT_EQ(extract_text_from_path(env.root() / name).error(), error) << name;
    EXPECT_EQ(extract_markdown_from_path(env.root() / name).error(), error) << name;
    EXPECT_EQ(doc_convert::convert_path(env.root() / name).error(), std::string("读取失败: ") + error) << name;
  }
}

TEST(Extraction, PdfFallbacks) {
  TempEnv env;
  write_file(env.root() / "bad.pdf", "%PDF-1.4 broken");
  auto bad = extract_markdown_from_path(env.root() / "bad.pdf");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->first,
            "# PDF 预览不可用\n\nofficetext: PDF cannot be opened (damaged or not a PDF)\n\n"
            "请确认文件未损坏，或尝试导出为其他格式后再放入库内。");
  EXPECT_EQ(bad->second, "PDF 文本提取失败：officetext: PDF cannot be opened (damaged or not a PDF)");
  EXPECT_EQ(extract_text_from_path(env.root() / "bad.pdf").error(),
            "officetext: PDF cannot be opened (damaged or not a PDF)");

  write_file(env.root() / "blank.pdf", test::pdf_with_text({{}}));
  auto blank = extract_markdown_from_path(env.root() / "blank.pdf");
  ASSERT_TRUE(blank);
  EXPECT_TRUE(blank->first.starts_with("# PDF 预览\n\n未能从该 PDF 提取到可见文本。"));
  EXPECT_EQ(blank->second, "未能从该 PDF 提取到可见文本。若为扫描版 PDF，请走派生管线 OCR。");
  EXPECT_EQ(*extract_text_from_path(env.root() / "blank.pdf"), "");
}

TEST(StripForIndexing, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"![a](data:image/png;base64,QUJD)", "[图片]"},
      {"![a](data:image/png;base64,QUJD\u3000\"title\")", "[图片]"},
      {"![a](https://x.test/a.png) [link](https://x.test)", "[图片] [link](https://x.test)"},
      {"![rel](img/a.png)", "![rel](img/a.png)"},
      {"a<!-- one\ntwo -->b<!-- c -->d", "abd"},
      {"open <!-- never closed", "open <!-- never closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_for_indexing(c.in), c.out) << c.in;
}

TEST(NoteForEngine, Table) {
  EXPECT_FALSE(note_for_engine("text", "md"));
  EXPECT_EQ(note_for_engine("officetext", "docx"), "已用 officetext 转换（.docx）。");
  EXPECT_EQ(note_for_engine("pdfium_tesseract", "pdf"), "已用 pdfium_tesseract 转换。");
}

TEST(AssetPaths, RewriteTable) {
  const char* derived = "KYV/derived/sub/report.docx.md";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"![a](media/a.png)", "![a](KYV/derived/sub/media/a.png)"},
      {"![a](./media/a.png)", "![a](KYV/derived/sub/media/a.png)"},
      {"![a](././media/a.png)", "![a](KYV/derived/sub/media/a.png)"},
      {"![](../a.png)", "![](KYV/derived/a.png)"},
      {"![](../../../../a.png)", "![](a.png)"},
      {"![t](media/a.png \"Title\")", "![t](KYV/derived/sub/media/a.png \"Title\")"},
      {"![t](media/a.png 'T')", "![t](KYV/derived/sub/media/a.png 'T')"},
      {"![w]( https://x/a.png )", "![w]( https://x/a.png )"},
      {"![d](data:x)", "![d](data:x)"},
      {"![k](KYV/derived/x.png)", "![k](KYV/derived/x.png)"},
      {"![s](/abs/a.png)", "![s](/abs/a.png)"},
      {"![c](C:/pics/a.png)", "![c](C:/pics/a.png)"},
      {"[plain](media/a.png)", "[plain](media/a.png)"},
      {"![b](dir\\a.png)", "![b](KYV/derived/sub/dir\\a.png)"},
  };
  for (const auto& c : cases) EXPECT_EQ(rewrite_derived_markdown_asset_paths(c.in, derived), c.out) << c.in;
  EXPECT_EQ(rewrite_derived_markdown_asset_paths("![x](./a/../b.png)", "top.md"), "![x](b.png)");
  EXPECT_EQ(rewrite_derived_markdown_asset_paths("![x](m/a.png)", "KYV\\derived\\r.docx.md"),
            "![x](KYV/derived/m/a.png)");
}

}  // namespace
}  // namespace kyv::file_parser
