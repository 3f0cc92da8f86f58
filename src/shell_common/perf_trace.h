// perf_trace: the opt-in timing log.
//
// With KYV_PERF_LOG on ("1", "on", "yes", "true", trimmed, any case) every
// timed step writes "[kyv-perf] {label}: {ms}ms" to standard error. The switch
// is read afresh at every step, so a change of the environment applies to the
// next one. With it off nothing is written and steps behave the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kyv::perf_trace {

// Whether KYV_PERF_LOG is on right now (not cached).
bool enabled();

// Whole milliseconds of a duration, remainder dropped; negative counts as 0.
uint64_t whole_millis(std::chrono::steady_clock::duration elapsed);

// Writes the timing line unconditionally; for steps that time themselves and
// check enabled() on their own.
void write_line(std::string_view label, uint64_t millis);

namespace detail {
void finish(std::string_view label, std::chrono::steady_clock::time_point start);
}

// Runs `step` on this thread and returns its result unchanged (a failed
// Result included); writes the timing line afterwards when enabled.
template <class Step>
std::invoke_result_t<Step> measure(std::string_view label, Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
    std::forward<Step>(step)();
    detail::finish(label, start);
  } else {
    std::invoke_result_t<Step> result = std::forward<Step>(step)();
    detail::finish(label, start);
    return result;
  }
}

}  // namespace kyv::perf_trace
