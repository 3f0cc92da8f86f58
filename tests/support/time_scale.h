// Sanitized builds run many times slower (the thread sanitizer ten times and
// more): tests scale their waits and per-request limits by this factor, and
// the Makefile's sanitizer targets scale ctest's time limit alike.
#pragma once

#include <chrono>

namespace kyv::testing {

#if defined(KYV_SANITIZED_BUILD)
inline constexpr int kTimeScale = 10;
#else
inline constexpr int kTimeScale = 1;
#endif

// `limit` as this build needs it.
constexpr std::chrono::milliseconds scaled(std::chrono::milliseconds limit) { return limit * kTimeScale; }

}  // namespace kyv::testing
