#include "vector_store/retrieval_perf.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "shell_common/perf_trace.h"

namespace kyv::vector_store::retrieval_perf {

namespace {
struct Windows {
  std::mutex mu;
  std::map<std::string, std::deque<uint64_t>, std::less<>> by_stage;  // guarded by mu
};
Windows& windows() {
  static Windows w;
  return w;
}
}  // namespace

std::optional<uint64_t> percentile_nearest_rank(const std::deque<uint64_t>& window, uint32_t p) {
  if (window.empty()) return std::nullopt;
  std::vector<uint64_t> sorted(window.begin(), window.end());
  std::sort(sorted.begin(), sorted.end());
  uint64_t n = sorted.size();
  uint64_t rank = (uint64_t(p) * n + 99) / 100;
  uint64_t index = rank == 0 ? 0 : rank - 1;
  if (index >= n) return std::nullopt;
  return sorted[index];
}

void record(std::string_view stage, std::chrono::steady_clock::duration elapsed) {
  if (!perf_trace::enabled()) return;
  uint64_t ms = perf_trace::whole_millis(elapsed);
  auto& w = windows();
  std::lock_guard lock(w.mu);
  auto it = w.by_stage.find(stage);
  if (it == w.by_stage.end()) it = w.by_stage.emplace(std::string(stage), std::deque<uint64_t>{}).first;
  auto& window = it->second;
  if (window.size() >= kWindow) window.pop_front();
  window.push_back(ms);
  uint64_t p50 = percentile_nearest_rank(window, 50).value_or(ms);
  uint64_t p95 = percentile_nearest_rank(window, 95).value_or(ms);
  // Written under the lock so lines of concurrent retrievals keep their order.
  log::raw(fmt::format("[kyv-perf] vector_retrieval stage={} elapsed_ms={} p50_ms={} p95_ms={} samples={}", stage, ms,
                       p50, p95, window.size()));
}

void reset_for_test() {
  auto& w = windows();
  std::lock_guard lock(w.mu);
  w.by_stage.clear();
}

}  // namespace kyv::vector_store::retrieval_perf
