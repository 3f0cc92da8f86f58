// UTF-8 text helpers.
//
// A "character" here is a Unicode scalar value, never a byte. Strings are
// expected to hold UTF-8; where they do not, every invalid sequence counts as
// one character per maximal subpart (the unit that `from_lossy` replaces with
// U+FFFD), so counting, cutting and iterating agree with each other and with
// lossy decoding. Cutting functions never split a valid character.
//
// Unicode properties beyond white space come from utf8proc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace kyv::utf8 {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One decoded character at the start of a byte range.
struct Decoded {
  char32_t ch = kReplacementChar;  // U+FFFD when !valid
  std::size_t len = 0;             // bytes consumed; 0 only for empty input
  bool valid = false;
};

// Decodes the character at the start of `s`. An invalid sequence yields
// U+FFFD with `len` = the length of its maximal subpart (at least 1).
Decoded decode_one(std::string_view s);

// Appends the UTF-8 form of `ch`; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void append(std::string& out, char32_t ch);
std::string encode(char32_t ch);

bool is_valid(std::string_view s);

// `s` with every invalid sequence replaced by U+FFFD, one per maximal subpart.
std::string from_lossy(std::string_view s);

std::size_t char_count(std::string_view s);

// Byte offset where character number `char_index` (from 0) starts; s.size()
// when the text has no more characters than that.
std::size_t byte_offset(std::string_view s, std::size_t char_index);

// The first `max_chars` characters (the whole text when it is shorter).
std::string_view prefix_chars(std::string_view s, std::size_t max_chars);
std::string truncate_chars(std::string_view s, std::size_t max_chars);

// True at 0, at s.size(), and before any byte that is not a continuation byte.
bool is_char_boundary(std::string_view s, std::size_t index);
// The greatest boundary <= index (s.size() for an index past the end).
std::size_t floor_char_boundary(std::string_view s, std::size_t index);

// The Unicode White_Space property (U+00A0 and U+3000 are white space,
// U+200B is not).
bool is_whitespace(char32_t ch);

std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Letters (Lu Ll Lt Lm Lo), letter numbers (Nl), spacing marks (Mc) and the
// circled/squared Latin letters: the Alphabetic property as closely as the
// general categories allow (non-spacing marks are left out because most of
// them are not alphabetic).
bool is_alphabetic(char32_t ch);
// Nd, Nl and No.
bool is_numeric(char32_t ch);
bool is_alphanumeric(char32_t ch);

// ASCII-only case mapping; every other byte stays as it is.
char ascii_lower(char c);
char ascii_upper(char c);
std::string to_ascii_lower(std::string_view s);
std::string to_ascii_upper(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

// Unicode lower case of the whole text (İ becomes "i̇", a final Σ becomes ς).
// Invalid sequences become U+FFFD.
std::string to_lower(std::string_view s);
// Unicode full case folding (ß becomes "ss"), for case-insensitive matching.
// Invalid sequences become U+FFFD.
std::string case_fold(std::string_view s);

// Iteration over the characters of a text:
//   for (char32_t c : utf8::chars(s)) ...
//   for (auto it = chars(s).begin(); it != chars(s).end(); ++it) it.offset() ...
class CharIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char32_t;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = char32_t;

  CharIterator() = default;
  CharIterator(std::string_view text, std::size_t offset) : text_(text), offset_(offset) { load(); }

  char32_t operator*() const { return current_.ch; }
  // Byte offset and byte length of the current character.
  std::size_t offset() const { return offset_; }
  std::size_t size() const { return current_.len; }
  bool valid() const { return current_.valid; }

  CharIterator& operator++() {
    offset_ += current_.len;
    load();
    return *this;
  }
  CharIterator operator++(int) {
    CharIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CharIterator& a, const CharIterator& b) { return a.offset_ == b.offset_; }

 private:
  void load() { current_ = offset_ < text_.size() ? decode_one(text_.substr(offset_)) : Decoded{}; }

  std::string_view text_;
  std::size_t offset_ = 0;
  Decoded current_{};
};

class Chars {
 public:
  explicit Chars(std::string_view text) : text_(text) {}
  CharIterator begin() const { return CharIterator(text_, 0); }
  CharIterator end() const { return CharIterator(text_, text_.size()); }

 private:
  std::string_view text_;
};

inline Chars chars(std::string_view s) { return Chars(s); }

}  // namespace kyv::utf8
