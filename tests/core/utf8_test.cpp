#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyv::utf8 {
namespace {

// "a", "é" (2 bytes), "中" (3 bytes), "😀" (4 bytes)
const std::string kMixed = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";

TEST(Utf8, CountsAndCutsOnCharacterBoundaries) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count(kMixed), 4u);
  EXPECT_EQ(char_count(std::string(20, 'x') + kMixed), 24u);  // crosses the 8-byte ASCII fast path

  EXPECT_EQ(truncate_chars(kMixed, 0), "");
  EXPECT_EQ(truncate_chars(kMixed, 3), "a\xC3\xA9\xE4\xB8\xAD");
  EXPECT_EQ(truncate_chars(kMixed, 4), kMixed);
  EXPECT_EQ(truncate_chars(kMixed, 99), kMixed);
  EXPECT_EQ(prefix_chars("abcdefghijk", 9), "abcdefghi");

  EXPECT_EQ(byte_offset(kMixed, 0), 0u);
  EXPECT_EQ(byte_offset(kMixed, 3), 6u);
  EXPECT_EQ(byte_offset(kMixed, 4), kMixed.size());
  EXPECT_EQ(byte_offset(kMixed, 9), kMixed.size());

  // Inside the 4-byte character every index floors to its start.
  for (std::size_t i = 6; i < 10; ++i) EXPECT_EQ(floor_char_boundary(kMixed, i), 6u) << i;
  EXPECT_EQ(floor_char_boundary(kMixed, 100), kMixed.size());
  EXPECT_FALSE(is_char_boundary(kMixed, 2));
  EXPECT_TRUE(is_char_boundary(kMixed, 3));
}

TEST(Utf8, InvalidSequencesAreOneCharacterPerMaximalSubpart) {
  struct Case {
    std::string bytes;
    std::string lossy;
  };
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const std::vector<Case> cases = {
      {"\xF0\x9F\x98", r},                          // truncated 4-byte character
      {"a\xE4\xB8", "a" + r},                       // truncated 3-byte character at the end
      {"\xC0\xAF", r + r},                          // overlong lead byte, then a stray continuation
      {"\xE0\x80\xAF", r + r + r},                  // overlong 3-byte form
      {"\xED\xA0\x80", r + r + r},                  // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},          // above U+10FFFF
      {"\xF0\x9F\x98x\xFF", r + "x" + r},           // a subpart then ASCII
      {"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + r},      // valid euro sign, stray continuation
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(is_valid(c.bytes));
    EXPECT_EQ(from_lossy(c.bytes), c.lossy);
    EXPECT_EQ(char_count(c.bytes), char_count(c.lossy));
    std::size_t iterated = 0;
    for (char32_t ch : chars(c.bytes)) {
      (void)ch;
      ++iterated;
    }
    EXPECT_EQ(iterated, char_count(c.lossy));
  }
  EXPECT_TRUE(is_valid(kMixed));
  EXPECT_EQ(from_lossy(kMixed), kMixed);
}

TEST(Utf8, DecodesAndEncodesOneCharacter) {
  const Decoded emoji = decode_one("\xF0\x9F\x98\x80rest");
  EXPECT_TRUE(emoji.valid);
  EXPECT_EQ(emoji.ch, U'\U0001F600');
  EXPECT_EQ(emoji.len, 4u);
  EXPECT_EQ(decode_one("").len, 0u);

  for (char32_t ch : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\U00010000', U'\U0010FFFF'}) {
    const std::string bytes = encode(ch);
    const Decoded back = decode_one(bytes);
    EXPECT_TRUE(back.valid);
    EXPECT_EQ(back.ch, ch);
    EXPECT_EQ(back.len, bytes.size());
  }
  EXPECT_EQ(encode(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(encode(0x110000), "\xEF\xBF\xBD");

  std::vector<std::pair<std::size_t, char32_t>> seen;
  for (auto it = chars(kMixed).begin(); it != chars(kMixed).end(); ++it) seen.emplace_back(it.offset(), *it);
  const std::vector<std::pair<std::size_t, char32_t>> want = {{0, U'a'}, {1, U'é'}, {3, U'中'}, {6, U'😀'}};
  EXPECT_EQ(seen, want);
}

TEST(Utf8, TrimsUnicodeWhiteSpace) {
  const std::string ideographic = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";             // U+00A0
  const std::string zwsp = "\xE2\x80\x8B";          // U+200B, not white space
  EXPECT_EQ(trim(ideographic + nbsp + " \t\n中 文\r" + nbsp + ideographic), "中 文");
  EXPECT_EQ(trim(zwsp + "x" + zwsp), zwsp + "x" + zwsp);
  EXPECT_EQ(trim_start("  a  "), "a  ");
  EXPECT_EQ(trim_end("  a  "), "  a");
  EXPECT_EQ(trim(" \xC2\xA0 "), "");
  EXPECT_EQ(trim(""), "");
  // An invalid tail stops trimming; it is not white space.
  EXPECT_EQ(trim_end("a \x80"), "a \x80");
  EXPECT_EQ(trim_end("a\xE3\x80"), "a\xE3\x80");

  EXPECT_TRUE(is_whitespace(0x85));
  EXPECT_TRUE(is_whitespace(0x2009));
  EXPECT_FALSE(is_whitespace(0x200B));
  EXPECT_FALSE(is_whitespace(0xFEFF));
}

TEST(Utf8, CaseAndClasses) {
  EXPECT_EQ(to_ascii_lower("ÀBc-Z"), "Àbc-z");
  EXPECT_EQ(to_ascii_upper("àbC"), "àBC");
  EXPECT_TRUE(eq_ignore_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(eq_ignore_ascii_case("a", "ab"));

  EXPECT_EQ(to_lower("ÀÉ ΑΒΓ Straße"), "àé αβγ straße");
  EXPECT_EQ(to_lower("ΟΔΟΣ ΣΑ"), "οδος σα");  // final sigma only at a word end
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ
  EXPECT_EQ(case_fold("Straße MASSE"), "strasse masse");
  EXPECT_EQ(to_lower("A\xFF"), "a\xEF\xBF\xBD");

  EXPECT_TRUE(is_alphabetic(U'中'));
  EXPECT_TRUE(is_alphabetic(U'é'));
  EXPECT_TRUE(is_alphabetic(U'Ⅻ'));   // letter number
  EXPECT_TRUE(is_alphabetic(U'Ⓐ'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'，'));
  EXPECT_TRUE(is_numeric(U'٣'));     // Arabic-Indic digit
  EXPECT_TRUE(is_numeric(U'½'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
  EXPECT_FALSE(is_numeric(U'x'));
  EXPECT_TRUE(is_alphanumeric(U'7'));
}

}  // namespace
}  // namespace kyv::utf8
