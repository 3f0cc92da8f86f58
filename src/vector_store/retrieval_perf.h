// Timing of retrieval stages: per stage, a window of the latest 128
// durations and, while KYV_PERF_LOG is on, one line per record with rolling
// percentiles. With the switch off nothing is kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

namespace kyv::vector_store::retrieval_perf {

inline constexpr size_t kWindow = 128;

void record(std::string_view stage, std::chrono::steady_clock::duration elapsed);
// Nearest-rank percentile p (whole number) of a window; nothing when empty.
std::optional<uint64_t> percentile_nearest_rank(const std::deque<uint64_t>& window, uint32_t p);

// Times from construction to `finish` (or destruction, when not finished).
class StageTimer {
 public:
  explicit StageTimer(std::string_view stage) : stage_(stage), start_(std::chrono::steady_clock::now()) {}
  ~StageTimer() { finish(); }
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  void finish() {
    if (done_) return;
    done_ = true;
    record(stage_, std::chrono::steady_clock::now() - start_);
  }
  void cancel() { done_ = true; }

 private:
  std::string_view stage_;
  std::chrono::steady_clock::time_point start_;
  bool done_ = false;
};

// Tests only: empties every window.
void reset_for_test();

}  // namespace kyv::vector_store::retrieval_perf
