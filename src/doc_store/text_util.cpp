#include "doc_store/text_util.h"

#include <utf8proc.h>

#include <cstring>
#include <fmt/format.h>

namespace kyv::doc_store::detail {

bool is_unicode_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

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

std::string_view trim_ws(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t c;
    size_t n = decode_one(s, begin, c);
    if (!is_unicode_ws(c) || c == 0xFFFD) break;
    begin += n;
  }
  size_t end = begin;
  size_t last_non_ws_end = begin;
  while (end < s.size()) {
    char32_t c;
    size_t n = decode_one(s, end, c);
    end += n;
    if (!is_unicode_ws(c) || c == 0xFFFD) last_non_ws_end = end;
  }
  return s.substr(begin, last_non_ws_end - begin);
}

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

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    if (n <= 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string lossy(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  return encode_utf8(decode_lossy(s));
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string unicode_lower(std::string_view s) {
  std::u32string chars = decode_lossy(s);
  for (char32_t& c : chars) c = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
  return encode_utf8(chars);
}

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  return ascii_lower(s.substr(0, prefix.size())) == ascii_lower(prefix);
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

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

}  // namespace kyv::doc_store::detail
