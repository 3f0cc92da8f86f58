#include <gtest/gtest.h>

#include "doc_convert/doc_convert.h"

namespace kyv::doc_convert {
namespace {

TEST(ExtensionOf, Table) {
  struct Case {
    const char* name;
    const char* ext;
  } cases[] = {
      {"  report.DOCX  ", "docx"}, {"C:\\scans\\scan.PDF", "pdf"}, {"archive.tar.gz", "gz"},
      {"dir.v2/readme", ""},       {".hidden", ""},                {"name.", ""},
      {"noext", ""},               {"a/b.Md", "md"},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_of(c.name), c.ext) << c.name;
}

TEST(ConvertBytes, FrameErrorsInOrder) {
  struct Case {
    const char* name;
    std::string content;
    const char* error;
  } cases[] = {
      {"x.unknown", "", "文件内容为空"},
      {"noext", "abc", "无法识别文件类型，请保留扩展名"},
      {".hidden", "abc", "无法识别文件类型，请保留扩展名"},
      {"x.bin", "abc", "不支持的文件类型：.bin（支持 officetext 格式与 html/文本）"},
      {"x.txt", "ok \xE4\xB8", "incomplete utf-8 byte sequence from index 3"},
      {"x.md", "a\xFF b", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"x.html", "\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : cases) {
    auto r = convert_bytes(c.name, c.content);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(ConvertBytes, RoutesAndFormats) {
  auto md = convert_bytes("NOTE.MD", "# T\r\n\r\n\r\n\r\nbody  \rnext");
  ASSERT_TRUE(md);
  EXPECT_EQ(md->engine, "text");
  EXPECT_EQ(md->source_format, "md");
  EXPECT_EQ(md->markdown, "# T\n\nbody\nnext");
  EXPECT_EQ(md->asset_count, 0u);

  auto htm = convert_bytes("page.htm", "<p>x</p>");
  ASSERT_TRUE(htm);
  EXPECT_EQ(htm->engine, "html_h2m");
  EXPECT_EQ(htm->source_format, "html");

  auto csv = convert_bytes("t.csv", "a,b\n1,2\n");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->engine, "officetext");
  EXPECT_EQ(csv->source_format, "Csv");
}

TEST(ConvertPath, NameFallbackAndReadError) {
  auto missing = convert_path("/nonexistent/dir/a.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("读取失败: ")) << missing.error();
}

TEST(NormalizeParagraphs, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a\r\nb\rc\nd", "a\nb\nc\nd"},
      {"p1\n\n\n\np2", "p1\n\np2"},
      {"  first\n  indented \t\nlast\n", "first\n  indented\nlast"},
      {" \n\t\n ", ""},
      {"x\u3000\n\n", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_paragraphs(c.in), c.out) << c.in;
}

TEST(MeaningfulText, CountsNonWhiteSpaceCharacters) {
  std::string text;
  for (int i = 0; i < 199; ++i) text += (i % 2) ? "字 " : "a\n";
  EXPECT_FALSE(meaningful_text(text, 200));
  text += "字";
  EXPECT_TRUE(meaningful_text(text, 200));
  EXPECT_TRUE(meaningful_text("", 0));
  EXPECT_FALSE(meaningful_text("", 1));
}

}  // namespace
}  // namespace kyv::doc_convert
