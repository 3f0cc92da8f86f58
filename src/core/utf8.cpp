#include "core/utf8.h"

#include <cstdlib>
#include <cstring>

#include <utf8proc.h>

namespace kyv::utf8 {

namespace {

inline bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Eight bytes at once: true when none has its high bit set.
inline bool all_ascii8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

inline bool all_ascii32(const char* p) {
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof words);
  return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0;
}

utf8proc_int32_t category(char32_t ch) {
  if (ch > 0x10FFFF) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(ch));
}

// Letters with a case, for the final-sigma rule of lower-casing.
bool is_cased(char32_t ch) {
  switch (category(ch)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
      return true;
    default:
      return false;
  }
}

// Characters skipped when looking for the letters around a sigma.
bool is_case_ignorable(char32_t ch) {
  switch (ch) {
    case U'\'': case U'.': case U':': case U'^': case U'`': case 0xB7:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027:
    case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
      return true;
    default:
      break;
  }
  switch (category(ch)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK:
      return true;
    default:
      return false;
  }
}

// Decodes the character that ends just before `end` (the text is valid UTF-8
// where this is used). Returns its start.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t p = end - 1;
  while (p > 0 && end - p < 4 && is_continuation(static_cast<unsigned char>(s[p]))) --p;
  return p;
}

// Σ at [at, at+2) is word-final: a cased letter before it (past case-ignorable
// characters) and none after it.
bool sigma_is_final(std::string_view s, std::size_t at) {
  bool cased_before = false;
  for (std::size_t end = at; end > 0;) {
    const std::size_t start = previous_start(s, end);
    const char32_t c = decode_one(s.substr(start, end - start)).ch;
    end = start;
    if (is_case_ignorable(c)) continue;
    cased_before = is_cased(c);
    break;
  }
  if (!cased_before) return false;
  for (auto it = CharIterator(s, at + 2); it.offset() < s.size(); ++it) {
    if (is_case_ignorable(*it)) continue;
    return !is_cased(*it);
  }
  return true;
}

}  // namespace

Decoded decode_one(std::string_view s) {
  if (s.empty()) return Decoded{kReplacementChar, 0, false};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return Decoded{b0, 1, true};

  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  char32_t ch;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    ch = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    ch = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;          // no overlong forms
    if (b0 == 0xED) hi = 0x9F;          // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    ch = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;          // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;          // nothing above U+10FFFF
  } else {
    return Decoded{kReplacementChar, 1, false};
  }

  std::size_t i = 1;
  for (; i <= need; ++i) {
    if (i >= s.size()) return Decoded{kReplacementChar, i, false};
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char min = i == 1 ? lo : 0x80;
    const unsigned char max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return Decoded{kReplacementChar, i, false};
    ch = (ch << 6) | (b & 0x3F);
  }
  return Decoded{ch, i, true};
}

void append(std::string& out, char32_t ch) {
  if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = kReplacementChar;
  if (ch < 0x80) {
    out.push_back(static_cast<char>(ch));
  } else if (ch < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else if (ch < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
  }
}

std::string encode(char32_t ch) {
  std::string out;
  append(out, ch);
  return out;
}

bool is_valid(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 32 <= s.size() && all_ascii32(s.data() + i)) {
      i += 32;
      continue;
    }
    if (i + 8 <= s.size() && all_ascii8(s.data() + i)) {
      i += 8;
      continue;
    }
    const Decoded d = decode_one(s.substr(i));
    if (!d.valid) return false;
    i += d.len;
  }
  return true;
}

std::string from_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_one(s.substr(i));
    if (d.valid) {
      out.append(s.substr(i, d.len));
    } else {
      append(out, kReplacementChar);
    }
    i += d.len;
  }
  return out;
}

// Advances over up to `max_chars` characters from the start; returns the byte
// offset reached and, through `counted`, how many characters were passed.
static std::size_t advance(std::string_view s, std::size_t max_chars, std::size_t& counted) {
  std::size_t i = 0;
  counted = 0;
  while (i < s.size() && counted < max_chars) {
    // Long ASCII runs dominate most text: take 32 bytes a step while they last.
    while (max_chars - counted >= 32 && i + 32 <= s.size() && all_ascii32(s.data() + i)) {
      i += 32;
      counted += 32;
    }
    if (i >= s.size() || counted >= max_chars) break;
    if (max_chars - counted >= 8 && i + 8 <= s.size() && all_ascii8(s.data() + i)) {
      i += 8;
      counted += 8;
      continue;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    i += b < 0x80 ? 1 : decode_one(s.substr(i)).len;
    ++counted;
  }
  return i;
}

std::size_t char_count(std::string_view s) {
  std::size_t counted = 0;
  advance(s, static_cast<std::size_t>(-1), counted);
  return counted;
}

std::size_t byte_offset(std::string_view s, std::size_t char_index) {
  std::size_t counted = 0;
  return advance(s, char_index, counted);
}

std::string_view prefix_chars(std::string_view s, std::size_t max_chars) {
  return s.substr(0, byte_offset(s, max_chars));
}

std::string truncate_chars(std::string_view s, std::size_t max_chars) {
  return std::string(prefix_chars(s, max_chars));
}

bool is_char_boundary(std::string_view s, std::size_t index) {
  if (index == 0 || index == s.size()) return true;
  if (index > s.size()) return false;
  return !is_continuation(static_cast<unsigned char>(s[index]));
}

std::size_t floor_char_boundary(std::string_view s, std::size_t index) {
  if (index >= s.size()) return s.size();
  while (index > 0 && !is_char_boundary(s, index)) --index;
  return index;
}

bool is_whitespace(char32_t ch) {
  switch (ch) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return ch >= 0x2000 && ch <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const Decoded d = decode_one(s.substr(i));
    if (!d.valid || !is_whitespace(d.ch)) break;
    i += d.len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t start = previous_start(s, end);
    const Decoded d = decode_one(s.substr(start, end - start));
    if (!d.valid || d.len != end - start || !is_whitespace(d.ch)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool is_alphabetic(char32_t ch) {
  switch (category(ch)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_MC:
      return true;
    default:
      // Circled and squared Latin letters are symbols that count as letters.
      return (ch >= 0x24B6 && ch <= 0x24E9) || (ch >= 0x1F130 && ch <= 0x1F149) ||
             (ch >= 0x1F150 && ch <= 0x1F169) || (ch >= 0x1F170 && ch <= 0x1F189);
  }
}

bool is_numeric(char32_t ch) {
  switch (category(ch)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_alphanumeric(char32_t ch) { return is_alphabetic(ch) || is_numeric(ch); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c; }

std::string to_ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string to_ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string to_lower(std::string_view input) {
  const std::string owned = is_valid(input) ? std::string() : from_lossy(input);
  const std::string_view s = owned.empty() ? input : std::string_view(owned);
  std::string out;
  out.reserve(s.size());
  for (auto it = chars(s).begin(); it != chars(s).end(); ++it) {
    const char32_t c = *it;
    if (c < 0x80) {
      out.push_back(ascii_lower(static_cast<char>(c)));
    } else if (c == 0x130) {  // İ lower-cases to i + combining dot above
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {  // Σ: ς at the end of a word, σ elsewhere
      out += sigma_is_final(s, it.offset()) ? "\xCF\x82" : "\xCF\x83";
    } else {
      append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
  }
  return out;
}

std::string case_fold(std::string_view input) {
  const std::string owned = is_valid(input) ? std::string(input) : from_lossy(input);
  utf8proc_uint8_t* folded = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(owned.data()),
                                          static_cast<utf8proc_ssize_t>(owned.size()), &folded,
                                          UTF8PROC_CASEFOLD);
  if (n < 0) return to_lower(owned);  // only on allocation failure: valid input was ensured above
  std::string out(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(n));
  std::free(folded);
  return out;
}

}  // namespace kyv::utf8
