// Percent-decoding of URL paths and queries as the loopback servers and the
// scope checks read them.
#pragma once

#include <string>
#include <string_view>

namespace kyv {

// "%XY" with two hex digits becomes that byte; a "%" not followed by two hex
// digits stays as it is. "+" is not a space here. The result may hold any
// bytes, including invalid UTF-8 and NUL.
std::string percent_decode(std::string_view s);

}  // namespace kyv
