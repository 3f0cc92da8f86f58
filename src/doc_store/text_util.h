// Small text helpers of the library store (private to this module).
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::doc_store::detail {

// Unicode White_Space at both ends removed.
std::string_view trim_ws(std::string_view s);
bool is_unicode_ws(char32_t c);

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string decode_lossy(std::string_view s);
std::string encode_utf8(std::u32string_view s);
bool is_valid_utf8(std::string_view s);
// The bytes with invalid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view s);
template <class P>
  requires std::same_as<P, std::filesystem::path>
std::string lossy(const P& p) {
  return lossy(std::string_view(p.native()));
}

std::string ascii_lower(std::string_view s);
// Unicode lower case (simple mapping per character).
std::string unicode_lower(std::string_view s);

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix);

// Every "\\" replaced by "/".
std::string slashes(std::string s);

// Component-wise prefix test on paths as given (no file system access).
bool path_is_under(const std::filesystem::path& p, const std::filesystem::path& root);

// The system's description of an error number followed by it, as file
// operations report it: "No such file or directory (os error 2)".
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

}  // namespace kyv::doc_store::detail
