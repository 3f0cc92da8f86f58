// Per-iteration samples reported as benchmark counters.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace kyv::bench {

// Adds "p50_ms" and "p90_ms" (nearest rank) from samples in milliseconds.
inline void report_p50_p90(benchmark::State& state, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  if (!samples.empty()) {
    state.counters["p50_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
  }
}

}  // namespace kyv::bench
