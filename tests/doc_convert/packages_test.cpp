// Word, PowerPoint and Excel packages, OpenDocument and EPUB, and the
// hostile archives a library may hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/zip_reader.h"
#include "support/temp_env.h"
#include "doc_convert/doc_convert.h"
#include "support/documents/document_fixtures.h"

namespace kyv::doc_convert {
namespace {

std::string md(std::string_view name, const std::string& bytes) {
  auto r = convert_bytes(name, bytes);
  EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error());
  return r ? r->markdown : std::string();
}

std::string error(std::string_view name, const std::string& bytes) {
  auto r = convert_bytes(name, bytes);
  EXPECT_FALSE(r) << name;
  return r ? std::string() : r.error();
}

TEST(Packages, EveryFormatToMarkdown) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;
    const char* markdown;
  } cases[] = {
      {"report.docx", test::docx_file(), "Docx",
       "# Report\n\n## Details\n\nPlain **bold** and *it* see [site](https://x.test/)\n\n1. first\n1. second\n- dot\n  - "
       "deeper\n\n| A | B\\|C |\n| --- | --- |\n| 1<br>more | 2 |\n\nchart\n\n7"},
      {"deck.pptx", test::pptx_file(), "Pptx",
       "## 幻灯片 1\n\nTitle one\n\n- point\n\nlogo\n\n## 幻灯片 2\n\n| h |\n| --- |\n| v |"},
      {"book.xlsx", test::xlsx_file(), "Excel",
       "## Sales\n\n| Item | Qty | |\n| --- | --- | --- |\n| Apple | 3 | 6 |\n| | | |\n| TRUE | | |\n\n## Notes\n\n| note |\n| --- |"},
      {"book.xlsb", test::xlsb_file(), "Excel",
       "## Sales\n\n| Item | Qty | |\n| --- | --- | --- |\n| Apple | 3 | 6.5 |\n\n## Notes\n\n| TRUE |\n| --- |"},
      {"text.odt", test::odt_file(), "Odt",
       "# Top\n\n## Sub\n\nPara  x [link](https://x.test)\n\n- one\n  - inner\n\n| a | b |\n| --- | --- |\n| 1 | 2 |"},
      {"sheet.ods", test::ods_file(), "Ods", "## S1\n\n| k | v |\n| --- | --- |\n\n## S2\n\n| only |\n| --- |"},
      {"slides.odp", test::odp_file(), "Odp", "## 幻灯片 1\n\nFirst slide\n\n## 幻灯片 2\n\nSecond"},
      {"book.epub", test::epub_file(), "Epub", "# Chapter One\n\nText Cover\n\n# Chapter Two\n\nnot well formed"},
  };
  for (const auto& c : cases) {
    auto r = convert_bytes(c.name, c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(r->source_format, c.format) << c.name;
    EXPECT_EQ(r->markdown, c.markdown) << c.name;
  }
}

TEST(Packages, DocxPicturesAreAssetsInOrder) {
  auto r = convert_bytes("report.docx", test::docx_file());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->engine, "officetext");
  ASSERT_EQ(r->asset_count, 2u);
  EXPECT_EQ(r->assets[0].id, 1u);
  EXPECT_EQ(r->assets[0].mime_type, "image/png");
  EXPECT_EQ(r->assets[0].name, "word/media/image1.png");
  EXPECT_EQ(r->assets[0].bytes, test::tiny_png());
  EXPECT_EQ(r->assets[1].id, 2u);
  EXPECT_EQ(r->assets[1].mime_type, "image/jpeg");
  EXPECT_EQ(r->assets[1].name, "word/media/image2.jpeg");
  EXPECT_EQ(r->markdown.find("!["), std::string::npos);
  for (auto [name, bytes] : {std::pair{"a.pptx", test::pptx_file()}, {"a.odp", test::odp_file()}, {"a.epub", test::epub_file()}}) {
    auto p = convert_bytes(name, bytes);
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->asset_count, 1u) << name;
    EXPECT_EQ(p->assets[0].mime_type, "image/png") << name;
  }
  // Content wins over the extension: a Word package named .xlsx is Word.
  auto misnamed = convert_bytes("really.xlsx", test::docx_file());
  ASSERT_TRUE(misnamed);
  EXPECT_EQ(misnamed->source_format, "Docx");
}

std::string docx_with(const std::string& document, std::vector<std::pair<std::string, std::string>> extra = {}) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"[Content_Types].xml", "<Types/>"}, {"word/document.xml", document}};
  entries.insert(entries.end(), extra.begin(), extra.end());
  return test::zip_file(entries);
}

TEST(Packages, HostileArchives) {
  // A picture of 300 MiB of zeros.
  std::string zeros(300u << 20, '\0');
  std::string doc = R"(<w:document xmlns:w="w" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:a="a"><w:body><w:p><w:r><w:drawing><a:blip r:embed="r1"/></w:drawing></w:r></w:p></w:body></w:document>)";
  std::string rels = R"(<Relationships><Relationship Id="r1" Target="media/image1.png"/></Relationships>)";
  std::string bomb = docx_with(doc, {{"word/_rels/document.xml.rels", rels}, {"word/media/image1.png", zeros}});
  zeros.clear();
  zeros.shrink_to_fit();
  EXPECT_EQ(error("bomb.docx", bomb), "officetext: zip member word/media/image1.png expands beyond 268435456 bytes");

  std::vector<std::pair<std::string, std::string>> many;
  for (int i = 0; i < 10001; ++i) many.emplace_back("f" + std::to_string(i), "");
  EXPECT_EQ(error("many.docx", test::zip_file(many)), "officetext: zip archive has more than 10000 entries");

  // Entities stay unexpanded and the external one is never read.
  std::string laughs =
      R"(<?xml version="1.0"?><!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">)"
      R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;"><!ENTITY e "&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;">)"
      R"(<!ENTITY f "&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;"><!ENTITY g "&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;"><!ENTITY h "&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;">)"
      R"(<!ENTITY i "&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;"><!ENTITY x SYSTEM "file:///etc/passwd">]>)"
      R"(<w:document xmlns:w="w"><w:body><w:p><w:r><w:t>safe &i; &x;</w:t></w:r></w:p></w:body></w:document>)";
  // libxml2 either leaves the references out or stops at the amplification.
  auto r = convert_bytes("laughs.docx", docx_with(laughs));
  if (r) EXPECT_EQ(r->markdown, "safe");
  else EXPECT_TRUE(r.error().starts_with("officetext: XML part word/document.xml cannot be read: ")) << r.error();

  std::string deep = "<w:document xmlns:w=\"w\"><w:body>";
  for (int i = 0; i < 100000; ++i) deep += "<w:x>";
  auto deep_error = error("deep.docx", docx_with(deep));
  EXPECT_TRUE(deep_error.starts_with("officetext: XML part word/document.xml cannot be read: ")) << deep_error;

  // A relationship climbing out of the archive is ignored; a member named
  // "../../evil.png" is an ordinary asset (its name is never a path).
  std::string escape_rels = R"(<Relationships><Relationship Id="r1" Target="../../../etc/passwd"/><Relationship Id="r2" Target="../../evil.png"/></Relationships>)";
  std::string two = R"(<w:document xmlns:w="w" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:a="a"><w:body><w:p><w:r><w:t>x</w:t><w:drawing><a:blip r:embed="r1"/><a:blip r:embed="r2"/></w:drawing></w:r></w:p></w:body></w:document>)";
  auto escaped = convert_bytes("escape.docx", docx_with(two, {{"word/_rels/document.xml.rels", escape_rels}, {"../../evil.png", "p"}}));
  ASSERT_TRUE(escaped) << escaped.error();
  EXPECT_EQ(escaped->asset_count, 0u);

  std::string truncated = test::docx_file();
  truncated.resize(truncated.size() / 2);
  EXPECT_TRUE(error("cut.docx", truncated).starts_with("officetext: zip archive cannot be read: "));
  EXPECT_EQ(error("empty.docx", test::zip_file({{"[Content_Types].xml", "<Types/>"}})), "officetext: missing part word/document.xml");
}

// Sheets whose cells lie far away or come in odd order: the table is
// written row by row and stops at the output cap, never held as a matrix.
TEST(Packages, HostileSheets) {
  const std::string cap = "officetext: converted text exceeds 67108864 bytes";
  std::string refless;
  for (int i = 0; i < 20000; ++i) refless += "<c><v>1</v></c>";
  struct Case {
    const char* label;
    const char* name;
    std::string bytes;
    std::string error;                              // empty: converts
    std::function<void(const std::string&)> check;  // of the Markdown
  };
  const std::vector<Case> cases = {
      {"one cell at CV60000", "far.xlsx", test::xlsx_with_sheet(R"(<row r="60000"><c r="CV60000"><v>x</v></c></row>)"), "",
       [](const std::string& md) {
         // The heading, a blank line, 60000 rows and the separator.
         EXPECT_EQ(std::count(md.begin(), md.end(), '\n') + 1, 2 + 60001);
         EXPECT_TRUE(md.ends_with(" | x |")) << md.substr(md.size() - 20);
       }},
      {"one cell at XFD1048576", "last.xlsx",
       test::xlsx_with_sheet(R"(<row r="1048576"><c r="XFD1048576"><v>x</v></c></row>)"), cap, nullptr},
      {"20000 cells without a reference in one row", "refless.xlsx", test::xlsx_with_sheet("<row>" + refless + "</row>"), "",
       [](const std::string& md) {
         const std::string first = md.substr(0, md.find('\n', 6));
         std::size_t ones = 0;
         for (auto at = first.find(" 1 |"); at != std::string::npos; at = first.find(" 1 |", at + 1)) ++ones;
         EXPECT_EQ(ones, 16384u);  // the columns a sheet can have
       }},
      {"cells out of order, the later of a twin wins", "order.xlsx",
       test::xlsx_with_sheet(R"(<row r="2"><c r="B2"><v>early</v></c></row><row r="1"><c r="A1"><v>a</v></c><c r="B2"><v>late</v></c></row>)"),
       "", [](const std::string& md) { EXPECT_EQ(md, "## S\n\n| a | |\n| --- | --- |\n| | late |"); }},
      {"xlsb cell in the last row and column", "last.xlsb", test::xlsb_with_sheet(test::xlsb_cell(1048575, 16383, "x")), cap,
       nullptr},
      {"xlsb cells in order", "two.xlsb",
       test::xlsb_with_sheet(test::xlsb_cell(0, 1, "b") + test::xlsb_cell(2, 0, "c")), "",
       [](const std::string& md) { EXPECT_EQ(md, "## S\n\n| | b |\n| --- | --- |\n| | |\n| c | |"); }},
      {"a CSV line of 40 million commas", "commas.csv", std::string(40u << 20, ','), cap, nullptr},
      {"a CSV of blank lines", "blank.csv", std::string(1u << 20, '\n'), "", [](const std::string& md) { EXPECT_EQ(md, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = convert_bytes(c.name, c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    } else {
      ASSERT_TRUE(r) << r.error();
      if (c.check) c.check(r->markdown);
    }
  }
}

TEST(Packages, OdsRepeatsExpandOnlyToRealCells) {
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(md("sheet.ods", test::ods_file()).substr(0, 30), "## S1\n\n| k | v |\n| --- | --- |");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Packages, HeaderSizesAreNotTrusted) {
  // The central directory claims 10 bytes; the member inflates to 1 MiB.
  std::string big(1u << 20, 'a');
  std::string archive = test::zip_file({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", big}});
  auto name_at = archive.rfind("word/document.xml");  // central directory entry
  ASSERT_NE(name_at, std::string::npos);
  std::size_t header = name_at - 46;
  for (std::size_t at : {header + 24, header + 24}) {  // uncompressed size
    archive[at] = 10, archive[at + 1] = 0, archive[at + 2] = 0, archive[at + 3] = 0;
  }
  auto e = error("liar.docx", archive);
  EXPECT_TRUE(e.starts_with("officetext: zip archive cannot be read: ") || e.starts_with("officetext: XML part")) << e;
}

// Files written by real writers (python3-docx, python3-openpyxl).
TEST(Packages, FilesFromRealWriters) {
  testing::TempEnv env;
  std::string dir = env.root().string();
  std::string script =
      "import docx, openpyxl, sys\n"
      "d = docx.Document()\n"
      "d.add_heading('Quarterly', 1)\n"
      "d.add_paragraph('Intro text')\n"
      "d.add_paragraph('apples', style='List Bullet')\n"
      "t = d.add_table(rows=2, cols=2)\n"
      "t.cell(0, 0).text = 'k'; t.cell(0, 1).text = 'v'; t.cell(1, 0).text = '1'; t.cell(1, 1).text = '2'\n"
      "d.save(sys.argv[1] + '/w.docx')\n"
      "wb = openpyxl.Workbook(); ws = wb.active; ws.title = 'Data'\n"
      "ws['A1'] = 'name'; ws['B1'] = 'n'; ws['A2'] = 'x'; ws['B2'] = 2; ws['C2'] = '=B2*2'\n"
      "wb.save(sys.argv[1] + '/b.xlsx')\n";
  testing::write_file(env.root() / "make.py", script);
  // The system's interpreter: the Debian packages install there.
  ASSERT_EQ(std::system(("/usr/bin/python3 '" + dir + "/make.py' '" + dir + "'").c_str()), 0);
  auto word = convert_path(env.root() / "w.docx");
  ASSERT_TRUE(word) << word.error();
  EXPECT_EQ(word->markdown, "# Quarterly\n\nIntro text\n\n- apples\n\n| k | v |\n| --- | --- |\n| 1 | 2 |");
  auto book = convert_path(env.root() / "b.xlsx");
  ASSERT_TRUE(book) << book.error();
  // openpyxl stores no cached value for a formula, so that cell stays empty.
  EXPECT_EQ(book->markdown, "## Data\n\n| name | n |\n| --- | --- |\n| x | 2 |");
}

}  // namespace
}  // namespace kyv::doc_convert
