#include "doc_store/text_util.h"

#include <utf8proc.h>

#include "core/utf8.h"

namespace kyv::doc_store::detail {

namespace {
// Decodes one scalar at s[i]; gives the length consumed (>= 1) and U+FFFD for
// an invalid sequence.
size_t decode_one(std::string_view s, size_t i, char32_t& out) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                            static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0) {
    out = 0xFFFD;
    return 1;
  }
  out = static_cast<char32_t>(cp);
  return static_cast<size_t>(n);
}
}  // namespace

std::u32string decode_lossy(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c;
    i += decode_one(s, i, c);
    out.push_back(c);
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(c), buf);
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  return out;
}

std::string lossy(std::string_view s) {
  if (utf8::is_valid(s)) return std::string(s);
  return encode_utf8(decode_lossy(s));
}

std::string unicode_lower(std::string_view s) {
  std::u32string chars = decode_lossy(s);
  for (char32_t& c : chars) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return encode_utf8(chars);
}

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return utf8::eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

std::string slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

bool path_is_under(const std::filesystem::path& p, const std::filesystem::path& root) {
  std::vector<std::filesystem::path> a, b;
  for (const auto& c : p)
    if (!c.empty()) a.push_back(c);
  for (const auto& c : root)
    if (!c.empty()) b.push_back(c);
  if (b.size() > a.size()) return false;
  for (size_t i = 0; i < b.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace kyv::doc_store::detail
