// Small text helpers of the library store (private to this module).
#pragma once

#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/os_error.h"

namespace kyv::doc_store::detail {

// Decodes UTF-8; every byte of an invalid sequence becomes one U+FFFD (the
// shared utf8::from_lossy gives one per maximal subpart instead).
std::u32string decode_lossy(std::string_view s);
std::string encode_utf8(std::u32string_view s);
// The bytes with invalid UTF-8 replaced by U+FFFD.
std::string lossy(std::string_view s);
template <class P>
  requires std::same_as<P, std::filesystem::path>
std::string lossy(const P& p) {
  return lossy(std::string_view(p.native()));
}

// Unicode lower case (simple mapping per character).
std::string unicode_lower(std::string_view s);

bool starts_with_ci_ascii(std::string_view s, std::string_view prefix);

// Every "\\" replaced by "/".
std::string slashes(std::string s);

// Component-wise prefix test on paths as given (no file system access).
bool path_is_under(const std::filesystem::path& p, const std::filesystem::path& root);

// "No such file or directory (os error 2)": the shared form.
using ::kyv::os_error_text;

}  // namespace kyv::doc_store::detail
