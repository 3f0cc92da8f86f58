// Building long test texts.
#pragma once

#include <string>
#include <string_view>

namespace kyv::testing {

// `unit` written `n` times.
inline std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  s.reserve(unit.size() * n);
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

}  // namespace kyv::testing
