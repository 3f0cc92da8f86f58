// Strict decimal readers behind the loose argument readers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kyv::agent::tools::helpers {

// An optional "+" or "-" and one or more ASCII digits, nothing else, within
// the signed 64-bit range ("-0" is 0).
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// An optional "+" and one or more ASCII digits, nothing else, below 2^64.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace kyv::agent::tools::helpers
