// Document conversion as an outside caller reaches it: the running program
// over /ipc/invoke.
#include <gtest/gtest.h>

#include "app/program_fixture.h"
#include "core/encoding.h"
#include "support/documents/document_fixtures.h"

namespace kyv::app {
namespace {

using namespace program_fixture;

std::string gb18030(const std::string& utf8) {
  std::string out;
  // 中 and 文 in GB18030, the rest ASCII.
  for (std::size_t i = 0; i < utf8.size();) {
    if (utf8.compare(i, 3, "中") == 0) out += "\xD6\xD0", i += 3;
    else if (utf8.compare(i, 3, "文") == 0) out += "\xCE\xC4", i += 3;
    else out.push_back(utf8[i++]);
  }
  return out;
}

TEST_F(ServingProgram, ExtractsEveryLegacyFormatThroughIpc) {
  const fs::path dir = env.root() / "docs";
  struct Case {
    const char* name;
    std::string bytes;
    const char* markdown;
  } cases[] = {
      {"page.html",
       "<html><head><script>x()</script></head><body><h1>Top</h1><h2>Part</h2><ul><li>a<ul><li>b</li></ul></li></ul>"
       "<table><tr><th>k</th><th>v</th></tr><tr><td>1</td><td>2</td></tr></table>"
       "<p><a href=\"https://x.test\">site</a> <img src=\"img/a.png\" alt=\"pic\"></p></body></html>",
       "# Top\n\n## Part\n\n- a\n  - b\n\n| k | v |\n| --- | --- |\n| 1 | 2 |\n\n[site](https://x.test) "
       "![pic](img/a.png)"},
      {"note.rtf", "{\\rtf1\\ansi Caf\\'e9 \\u20013?\\par end}", "Café 中\n\nend"},
      {"data.csv", gb18030("中,文\n\"中,文\",\"中\n文\"\n"), "| 中 | 文 |\n| --- | --- |\n| 中,文 | 中<br>文 |"},
      {"letter.doc", test::doc_file("Hello\rA\x07" "B\x07\x07"), "Hello\n\n| A | B |\n| --- | --- |"},
      {"book.xls", test::xls_file({{"S1", {{"a", "1"}}}}), "## S1\n\n| a | 1 |\n| --- | --- |"},
      {"deck.ppt", test::ppt_file({"one", "two"}), "## 幻灯片 1\n\none\n\n## 幻灯片 2\n\ntwo"},
  };
  for (auto& c : cases) {
    testing::write_file(dir / c.name, c.bytes);
    auto answer = app.value("document_extract_absolute", {{"path", (dir / c.name).string()}});
    EXPECT_EQ(answer, c.markdown) << c.name;
  }

  testing::write_file(dir / "report.pdf", test::pdf_with_text({{"First page words"}, {"Second page words"}}));
  auto pdf = app.value("document_extract_absolute", {{"path", (dir / "report.pdf").string()}}).get<std::string>();
  EXPECT_NE(pdf.find("First page words"), std::string::npos) << pdf;
  EXPECT_NE(pdf.find("Second page words"), std::string::npos) << pdf;

  testing::write_file(dir / "locked.pdf", test::encrypt_pdf(test::pdf_with_text({{"x"}}), "pw"));
  testing::write_file(dir / "broken.pdf", "%PDF-1.7 nothing");
  for (const char* name : {"locked.pdf", "broken.pdf"}) {
    auto text = app.value("document_extract_absolute", {{"path", (dir / name).string()}}).get<std::string>();
    EXPECT_TRUE(text.starts_with("# PDF 预览不可用")) << text;
  }

  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  testing::write_file(dir / "deep.html", deep);
  EXPECT_EQ(app.invoke("document_extract_absolute", {{"path", (dir / "deep.html").string()}})["error"],
            "htmlconv: nesting deeper than 256 levels");
  std::string deep_rtf = "{\\rtf1 ";
  for (int i = 0; i < 10000; ++i) deep_rtf += "{";
  testing::write_file(dir / "deep.rtf", deep_rtf);
  EXPECT_EQ(app.invoke("document_extract_absolute", {{"path", (dir / "deep.rtf").string()}})["error"],
            "officetext: nesting deeper than 256 levels");
}

TEST_F(ServingProgram, ExtractsZipPackagesThroughIpc) {
  const fs::path dir = env.root() / "packages";
  struct Case {
    const char* name;
    std::string bytes;
    const char* starts;
  } cases[] = {
      {"report.docx", test::docx_file(), "# Report\n\n## Details\n\nPlain **bold**"},
      {"deck.pptx", test::pptx_file(), "## 幻灯片 1\n\nTitle one"},
      {"book.xlsx", test::xlsx_file(), "## Sales\n\n| Item | Qty | |"},
      {"book.xlsb", test::xlsb_file(), "## Sales\n\n| Item | Qty | |"},
      {"text.odt", test::odt_file(), "# Top\n\n## Sub"},
      {"sheet.ods", test::ods_file(), "## S1\n\n| k | v |"},
      {"slides.odp", test::odp_file(), "## 幻灯片 1\n\nFirst slide"},
      {"book.epub", test::epub_file(), "# Chapter One\n\nText Cover"},
  };
  for (auto& c : cases) {
    testing::write_file(dir / c.name, c.bytes);
    auto text = app.value("document_extract_absolute", {{"path", (dir / c.name).string()}});
    ASSERT_TRUE(text.is_string()) << c.name;
    EXPECT_TRUE(text.get<std::string>().starts_with(c.starts)) << c.name << ": " << text;
  }
  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 10001; ++i) many.emplace_back("f" + std::to_string(i), "");
  testing::write_file(dir / "many.docx", test::zip_file(many));
  EXPECT_EQ(app.invoke("document_extract_absolute", {{"path", (dir / "many.docx").string()}})["error"],
            "officetext: zip archive has more than 10000 entries");
}

TEST_F(ServingProgram, UploadAndHostileCallers) {
  auto table = app.value("document_extract_upload",
                         {{"filename", "a.csv"}, {"base64Content", encoding::base64_encode("x,y\n1,2\n")}});
  EXPECT_EQ(table, "| x | y |\n| --- | --- |\n| 1 | 2 |");
  EXPECT_EQ(app.invoke("document_extract_upload", {{"filename", "x.bin"}, {"base64Content", "AAAA"}})["error"],
            "不支持的文件类型: bin");
  EXPECT_EQ(app.invoke("document_extract_absolute", {{"path", "relative/a.html"}})["ok"], false);
  EXPECT_EQ(app.invoke("document_extract_absolute", {{"path", "/nonexistent/a.pdf"}})["ok"], false);
  // A folder named like a document, and a damaged OLE2 file named .doc.
  fs::create_directories(env.root() / "dir.pdf");
  EXPECT_EQ(app.invoke("document_extract_absolute", {{"path", (env.root() / "dir.pdf").string()}})["ok"], false);
  testing::write_file(env.root() / "bad.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "garbage");
  auto bad = app.invoke("document_extract_absolute", {{"path", (env.root() / "bad.doc").string()}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_TRUE(bad["error"].get<std::string>().starts_with("officetext: ")) << bad.dump();
  // The program still answers afterwards.
  EXPECT_EQ(app.value("document_extract_upload", {{"filename", "n.md"}, {"base64Content", "aGk="}}), "hi");
}

}  // namespace
}  // namespace kyv::app
