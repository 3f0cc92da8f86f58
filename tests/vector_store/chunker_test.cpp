#include "core/utf8.h"
#include "md_embed_chunk/md_embed_chunk.h"
#include "support/text.h"
#include "vector_store/index.h"

#include <gtest/gtest.h>

namespace kyv::md_embed_chunk {
namespace {

using kyv::testing::repeat;

// Characters [from, to] (inclusive) of a text.
std::string chars_between(std::string_view s, size_t from, size_t to) {
  size_t a = utf8::byte_offset(s, from), b = utf8::byte_offset(s, to + 1);
  return std::string(s.substr(a, b - a));
}
// A line of n distinct-looking ASCII letters with no sentence breaks.
std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

std::vector<std::string> chunk(std::string_view text) { return chunk_markdown_for_embed(text, 500, 50); }

TEST(Chunker, PackingAndLongLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  std::string p300 = letters(300), q300 = repeat("q", 300), p480 = letters(480), q480 = repeat("q", 480);
  std::string l501 = letters(501), han501 = repeat("中", 501);
  std::string before = letters(100), long_para = repeat("b", 600);
  std::vector<Case> cases = {
      {"500 characters", letters(500), {letters(500)}},
      {"501 characters", l501, {l501.substr(0, 500), l501.substr(450)}},
      {"counts characters, not bytes", han501, {repeat("中", 500), repeat("中", 51)}},
      {"two paragraphs of 300 share an overlap", p300 + "\n\n" + q300,
       {p300, p300.substr(250) + "\n\n" + q300}},
      {"two paragraphs of 480 do not", p480 + "\n\n" + q480, {p480, q480}},
      {"small blocks pack with a 2-character separator", "a\n\nb\nc", {"a\n\nb\nc"}},
      {"three line feeds keep one at the next block", "a\n\n\nb", {"a\n\n\nb"}},
      {"a line of blanks does not separate", "a\n  \nb", {"a\n  \nb"}},
      {"the tail before an over-long block stays current", before + "\n\n" + long_para + "\n\nccc",
       {before, repeat("b", 500), repeat("b", 150), before.substr(50) + "\n\nccc"}},
      {"blank", " \n\t\n ", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(chunk(c.text), c.want) << c.name;
  EXPECT_TRUE(chunk_markdown_for_embed("text", 0, 50).empty());
}

TEST(Chunker, SentenceBreaksOfAnOverLongLine) {
  std::string line = letters(1200);
  line[700] = '.';
  auto got = chunk(line);
  ASSERT_EQ(got.size(), 53u);
  EXPECT_EQ(got[0], chars_between(line, 0, 499));
  EXPECT_EQ(got[1], chars_between(line, 450, 700));
  for (size_t i = 0; i < 50; ++i) EXPECT_EQ(got[2 + i], chars_between(line, 651 + i, 700)) << i;
  EXPECT_EQ(got[52], chars_between(line, 701, 1199));

  // Full-width breaks count; the colon and the ideographic comma do not.
  std::string zh = repeat("字", 490) + "！" + repeat("字", 20) + "：、" + repeat("字", 10);
  auto zh_chunks = chunk(zh);
  ASSERT_GE(zh_chunks.size(), 2u);
  EXPECT_EQ(zh_chunks[0], repeat("字", 490) + "！");
}

TEST(Chunker, Fences) {
  std::string code = "```cpp\nint x;\n\n\nint y;\n```\n";
  auto got = chunk("intro\n\n" + code + "outro");
  EXPECT_EQ(got, (std::vector<std::string>{"intro", code, "outro"}));
  // Spaces and tabs may precede the backticks.
  got = chunk("a\n \t```\nb\n  ```\nc");
  EXPECT_EQ(got, (std::vector<std::string>{"a", " \t```\nb\n  ```\n", "c"}));
  // A long code block is cut into overlapping windows, fence lines included.
  std::string long_code = "```\n" + letters(996) + "\n```\n";  // 1004 characters
  got = chunk(long_code);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], long_code.substr(0, 500));
  EXPECT_EQ(got[1], long_code.substr(450, 500));
  EXPECT_EQ(got[2], long_code.substr(900));
  // An unclosed fence is prose of its own span: its paragraphs pack with an
  // overlap instead of being cut into windows, and nothing joins the prose
  // before the fence line.
  std::string p300 = letters(300), q300 = repeat("q", 300);
  got = chunk("a\n\n```\n" + p300 + "\n\n" + q300);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "```\n" + p300, p300.substr(250) + "\n\n" + q300}));
}

TEST(Chunker, CarriageReturns) {
  std::string lf = "a\nb\n\n```\ncode\n```\nc";
  std::string crlf = "a\r\nb\r\n\r\n```\r\ncode\r\n```\r\nc";
  EXPECT_EQ(chunk(crlf), chunk(lf));
  EXPECT_EQ(chunk("ab\rc\n\r\nd"), (std::vector<std::string>{"abc\n\nd"}));
}

TEST(Chunker, Offsets) {
  std::string p1 = repeat("一", 300), p2 = letters(300), p3 = repeat("三", 100);
  std::string text = p1 + "\r\n\r\n" + p2 + "\r\n\r\n" + p3;
  auto got = chunk_markdown_with_offsets(text, 500, 50);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].start_char_offset, 0u);
  // The second chunk begins with the overlap tail of the first paragraph.
  EXPECT_EQ(got[1].text, repeat("一", 50) + "\n\n" + p2 + "\n\n" + p3);
  EXPECT_EQ(got[1].start_char_offset, 250u);
  // A chunk that is not verbatim in the text falls back to 0.
  auto odd = chunk_markdown_with_offsets("x\n\n\n\n" + letters(20), 500, 50);
  ASSERT_EQ(odd.size(), 1u);
  EXPECT_EQ(odd[0].start_char_offset, 0u);
  // Repeated text: the search starts near the cursor, not at the first copy.
  std::string same = letters(400);
  auto rep_chunks = chunk_markdown_with_offsets(same + "\n\n" + same + "\n\n" + same, 500, 50);
  ASSERT_EQ(rep_chunks.size(), 3u);
  EXPECT_EQ(rep_chunks[1].start_char_offset, 350u);
  EXPECT_EQ(rep_chunks[2].start_char_offset, 804u - 52u);
  EXPECT_TRUE(chunk_markdown_with_offsets("", 500, 50).empty());
}

TEST(Chunker, TailsAndWindows) {
  EXPECT_EQ(overlap_tail("", 5), "");
  EXPECT_EQ(overlap_tail("abc", 0), "");
  EXPECT_EQ(overlap_tail("abc", 5), "abc");
  EXPECT_EQ(overlap_tail("一二三四", 2), "三四");
  EXPECT_TRUE(hard_split_with_overlap("", 500, 50).empty());
  auto w = hard_split_with_overlap(letters(1000), 500, 50);
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], letters(1000).substr(450, 500));
  // Overlap at least max makes windows step by one character.
  EXPECT_EQ(hard_split_with_overlap("abcd", 2, 9), (std::vector<std::string>{"ab", "bc", "cd"}));
  // Blank windows are dropped.
  EXPECT_EQ(hard_split_with_overlap("ab    ", 2, 0), (std::vector<std::string>{"ab"}));
}

TEST(TitledChunks, Headers) {
  std::vector<EmbedChunk> chunks{{"body", 7}};
  auto plain = vector_store::titled_chunks_with_offsets(chunks, "  docs/a.md ", std::string("  "));
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].text, "标题：docs/a.md\n\nbody");
  EXPECT_EQ(plain[0].start_char_offset, 7);
  auto labelled = vector_store::titled_chunks_with_offsets(chunks, "docs/a.md", std::string(" Lib "));
  EXPECT_EQ(labelled[0].text, "资料库：Lib\n标题：docs/a.md\n\nbody");
  EXPECT_EQ(vector_store::titled_chunks_with_offsets(chunks, "t", std::nullopt)[0].text, "标题：t\n\nbody");
}

}  // namespace
}  // namespace kyv::md_embed_chunk

namespace kyv::md_embed_chunk {
namespace {

// Offsets by the plain definition: first occurrence from cursor − o, else
// from the start, else 0.
std::vector<size_t> plain_offsets(const std::string& text, const std::vector<std::string>& chunks) {
  std::string norm;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) norm.push_back(text[i]);
  std::vector<size_t> out;
  size_t cursor = 0;
  for (const auto& c : chunks) {
    size_t from = cursor <= 50 ? 0 : cursor - 50;
    size_t found = norm.find(c, utf8::byte_offset(norm, from));
    if (found == std::string::npos) found = norm.find(c);
    size_t offset = found == std::string::npos ? 0 : utf8::char_count(std::string_view(norm).substr(0, found));
    out.push_back(offset);
    size_t n = utf8::char_count(c);
    cursor = offset + std::max<size_t>(1, n > 50 ? n - 50 : 0);
  }
  return out;
}

TEST(Chunker, OffsetsOfLargeTextsMatchThePlainSearch) {
  const std::vector<std::string> parts = {
      "段落一：检索与索引。\n\n", "Paragraph two, with words.\n\n", repeat("长句没有换行，", 120) + "\n\n",
      "```\ncode\n```\n\n", "a\n\n\n\nb\n\n", "carriage\rreturn\r\n\r\n", "## heading\n\n"};
  for (uint32_t seed : {1u, 7u, 42u}) {
    std::string text;
    uint32_t x = seed;
    while (text.size() < 300000) {
      x = x * 1664525u + 1013904223u;
      text += parts[(x >> 16) % parts.size()];
      if ((x >> 8) % 3 == 0) text += "unique " + std::to_string(text.size()) + "\n\n";
    }
    auto got = chunk_markdown_with_offsets(text, 500, 50);
    std::vector<std::string> texts;
    std::vector<size_t> offsets;
    for (auto& c : got) {
      texts.push_back(c.text);
      offsets.push_back(c.start_char_offset);
    }
    EXPECT_EQ(texts, chunk_markdown_for_embed(text, 500, 50));
    EXPECT_EQ(offsets, plain_offsets(text, texts)) << seed;
  }
}

}  // namespace
}  // namespace kyv::md_embed_chunk
