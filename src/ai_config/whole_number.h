// Reading whole numbers that users type into settings and environment
// variables.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "core/utf8.h"

namespace kyv::ai_config {

// Decimal digits with Unicode white space trimmed and one optional leading
// "+"; nothing for anything else, and for a value beyond 64 bits.
inline std::optional<uint64_t> parse_whole_number(std::string_view text) {
  text = utf8::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace kyv::ai_config
