#include "shell_common/perf_trace.h"

#include <fmt/format.h>

#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::perf_trace {

bool enabled() {
  auto value = env::get("KYV_PERF_LOG");
  if (!value || !utf8::is_valid(*value)) return false;
  const std::string word = utf8::to_ascii_lower(utf8::trim(*value));
  return word == "1" || word == "on" || word == "yes" || word == "true";
}

uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
  if (elapsed.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

void write_line(std::string_view label, uint64_t millis) {
  log::raw(fmt::format("[kyv-perf] {}: {}ms", label, millis));
}

namespace detail {
void finish(std::string_view label, std::chrono::steady_clock::time_point start) {
  const uint64_t millis = whole_millis(std::chrono::steady_clock::now() - start);
  if (enabled()) write_line(label, millis);
}
}  // namespace detail

}  // namespace kyv::perf_trace
