#include <benchmark/benchmark.h>

#include "core/json.h"

namespace {

void BM_JsonDumpCompact(benchmark::State& state) {
  kyv::Json v = kyv::Json::object();
  for (int i = 0; i < 100; ++i) v["key" + std::to_string(i)] = std::string(64, 'x');
  for (auto _ : state) benchmark::DoNotOptimize(kyv::dump_compact(v));
}
BENCHMARK(BM_JsonDumpCompact);

}  // namespace
