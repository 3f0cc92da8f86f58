#include <fmt/format.h>
#include <gtest/gtest.h>
#include <iconv.h>

#include "doc_convert/doc_convert.h"
#include "doc_convert/reader.h"
#include "support/documents/document_fixtures.h"

namespace kyv::doc_convert {
namespace {

std::string converted(std::string_view name, const std::string& bytes) {
  auto r = convert_bytes(name, bytes);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? r->markdown : std::string();
}

std::string failure(std::string_view name, const std::string& bytes) {
  auto r = convert_bytes(name, bytes);
  EXPECT_FALSE(r);
  return r ? std::string() : r.error();
}

TEST(Html, LayoutOfCommonElements) {
  std::string page =
      "<html><head><title>T</title><style>p{}</style></head><body>"
      "<script>alert(1)</script><h1>Title</h1><h2>Sub</h2>"
      "<p>Hello   <strong>bold</strong>, <em>it</em> and <a href=\"https://x.test/a\">link</a> "
      "<img src=\"img/a.png\" alt=\"pic\"><br>next <code>c()</code></p>"
      "<ul><li>one<ul><li>inner</li></ul></li><li>two</li></ul>"
      "<ol><li>first</li><li>second</li></ol>"
      "<table><tr><th>A</th><th>B|C</th></tr><tr><td>1</td><td>line<br>two</td></tr><tr><td>3</td></tr></table>"
      "<pre>keep\n   spaces</pre><blockquote><p>quoted</p></blockquote><hr><noscript>x</noscript>"
      "</body></html>";
  EXPECT_EQ(converted("page.html", page),
            "# Title\n\n## Sub\n\nHello **bold**, *it* and [link](https://x.test/a) ![pic](img/a.png)\nnext "
            "`c()`\n\n- one\n  - inner\n- two\n\n1. first\n2. second\n\n| A | B\\|C |\n| --- | --- |\n| 1 | line two "
            "|\n| 3 | |\n\n```\nkeep\n   spaces\n```\n\n> quoted\n\n---");
}

TEST(Html, DeepNestingFailsClearly) {
  std::string page;
  for (int i = 0; i < 100000; ++i) page += "<div>";
  EXPECT_EQ(failure("deep.html", page), "htmlconv: nesting deeper than 256 levels");
  std::string ok;
  for (int i = 0; i < 200; ++i) ok += "<div>";
  EXPECT_EQ(converted("ok.html", ok + "x"), "x");
}

TEST(Pdf, TextLayerPagesAndErrors) {
  std::string pdf = test::pdf_with_text({{"Quarterly report", "alpha beta"}, {"Second page gamma"}});
  auto r = convert_bytes("report.pdf", pdf);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source_format, "Pdf");
  EXPECT_EQ(r->asset_count, 0u);
  auto first = r->markdown.find("Quarterly report");
  auto second = r->markdown.find("Second page gamma");
  ASSERT_NE(first, std::string::npos) << r->markdown;
  ASSERT_NE(second, std::string::npos) << r->markdown;
  EXPECT_NE(r->markdown.find("\n\n", first), std::string::npos);

  EXPECT_EQ(failure("bad.pdf", "%PDF-1.4\nthis is not a pdf"), "officetext: PDF cannot be opened (damaged or not a PDF)");
  EXPECT_EQ(failure("locked.pdf", test::encrypt_pdf(pdf, "secret")), "officetext: PDF is password-protected");
}

TEST(Rtf, TextEscapesTablesAndPictures) {
  std::string png("\x89PNG\r\n\x1a\nDATA", 12);
  std::string hex;
  for (unsigned char c : png) hex += fmt::format("{:02x}", c);
  std::string rtf =
      "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\*\\generator gen;}"
      "{\\info{\\title Hidden}}\\uc1 Caf\\'e9 \\u20013?\\u25991?\\par "
      "Line\\line two\\tab end\\par"
      "\\trowd\\cellx100\\cellx200 A\\cell B\\cell\\row\\trowd 1\\cell 2\\cell\\row"
      "\\pard After{\\*\\shppict{\\pict\\pngblip\\picw10 " + hex + "}}{\\nonshppict{\\pict\\wmetafile8 00}}\\par}";
  auto r = convert_bytes("note.rtf", rtf);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->markdown, "Café 中文\n\nLine\ntwo\tend\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\nAfter");
  ASSERT_EQ(r->asset_count, 1u);
  EXPECT_EQ(r->assets[0].id, 1u);
  EXPECT_EQ(r->assets[0].mime_type, "image/png");
  EXPECT_EQ(r->assets[0].name, "picture1.png");
  EXPECT_EQ(r->assets[0].bytes, png);
}

TEST(Rtf, CodePagesAndNesting) {
  EXPECT_EQ(converted("gbk.rtf", "{\\rtf1\\ansi\\ansicpg936 \\'d6\\'d0\\'ce\\'c4}"), "中文");
  std::string deep = "{\\rtf1 ";
  for (int i = 0; i < 10000; ++i) deep += "{";
  EXPECT_EQ(failure("deep.rtf", deep + "x"), "officetext: nesting deeper than 256 levels");

  // \u code points: no NUL, no lone surrogate, nothing out of range.
  const std::pair<const char*, const char*> code_points[] = {
      {"\\u0?", "\uFFFD"},
      {"\\u-1234567890?", "\uFFFD"},
      {"\\u99999999999999999999?", "\uFFFD"},
      {"\\u70000?", "\uFFFD"},
      {"\\u-10179?\\u-8704?", "\U0001F600"},
      {"\\u56832?", "\uFFFD"},
      {"\\u55357?x", "\uFFFDx"},
      {"\\u20013?", "中"},
  };
  for (auto [body, text] : code_points)
    EXPECT_EQ(converted("u.rtf", std::string("{\\rtf1 ") + body + "}"), text) << body;
}

TEST(Csv, Gb18030QuotingAndRaggedRows) {
  std::string utf8 = "名称,说明\n苹果,\"红色, 甜\"\n梨,\"第一行\n第二行\"\n单独\n";
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(utf8.size() * 2, '\0');
  char* in = utf8.data();
  size_t in_left = utf8.size(), out_left = out.size();
  char* dst = out.data();
  iconv(cd, &in, &in_left, &dst, &out_left);
  iconv_close(cd);
  out.resize(out.size() - out_left);
  EXPECT_EQ(converted("data.csv", out),
            "| 名称 | 说明 |\n| --- | --- |\n| 苹果 | 红色, 甜 |\n| 梨 | 第一行<br>第二行 |\n| 单独 | |");
  EXPECT_EQ(converted("bom.csv", "\xEF\xBB\xBF" "a|b,c\n"), "| a\\|b | c |\n| --- | --- |");
}

TEST(LegacyOffice, WordExcelPowerPoint) {
  std::string doc = test::doc_file(
      "Heading line\rSee \x13 HYPERLINK \"http://x\" \x14the site\x15 now\rA\x07" "B\x07\x07" "1\x07" "2\x07\x07",
      "Caf\xC3\xA9 end\r");
  auto d = convert_bytes("letter.doc", doc);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->source_format, "Doc");
  EXPECT_EQ(d->markdown, "Heading line\n\nSee the site now\n\n| A | B |\n| --- | --- |\n| 1 | 2 |\n\nCafé end");

  std::string xls = test::xls_file({{"Sales", {{"Item", "Qty"}, {"Apple", "3"}, {"Pear", "4.5"}}},
                                    {"Notes", {{"Only"}}}});
  auto x = convert_bytes("book.xls", xls);
  ASSERT_TRUE(x) << x.error();
  EXPECT_EQ(x->source_format, "Excel");
  EXPECT_EQ(x->markdown,
            "## Sales\n\n| Item | Qty |\n| --- | --- |\n| Apple | 3 |\n| Pear | 4.5 |\n\n## Notes\n\n| Only |\n| --- |");

  std::string ppt = test::ppt_file({"Welcome\nfirst slide", "Second"});
  for (const char* name : {"deck.ppt", "deck.pps", "deck.pot"}) {
    auto p = convert_bytes(name, ppt);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->source_format, "Ppt");
    EXPECT_EQ(p->markdown, "## 幻灯片 1\n\nWelcome\nfirst slide\n\n## 幻灯片 2\n\nSecond");
  }
}

TEST(Recognition, ContentWinsOverExtension) {
  std::string pdf = test::pdf_with_text({{"inside"}});
  auto r = convert_bytes("misnamed.doc", pdf);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source_format, "Pdf");
  auto rtf = convert_bytes("saved.doc", "{\\rtf1 plain}");
  ASSERT_TRUE(rtf);
  EXPECT_EQ(rtf->source_format, "Rtf");
  EXPECT_EQ(failure("locked.docx", test::ole2_file({{"EncryptionInfo", "x"}, {"EncryptedPackage", "y"}})),
            "officetext: password-protected document");
}

}  // namespace
}  // namespace kyv::doc_convert
