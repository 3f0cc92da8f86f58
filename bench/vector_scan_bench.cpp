// The cached exact vector scan against its floor and the reference scan, on
// the 100,000 × 1,024 database.
#include <benchmark/benchmark.h>

#include "retrieval_fixture.h"
#include "vector_store/vector_cache.h"
#include "vector_store/vector_scan.h"

namespace kyv::bench {
namespace {

// One streaming read of the cache's vector bytes by the scan pool.
void BM_vector_scan_floor(benchmark::State& state) {
  auto& db = retrieval_db();
  (void)vector_store::vector_cache::stream_sum(db.db_file());
  for (auto _ : state) {
    auto sum = vector_store::vector_cache::stream_sum(db.db_file());
    benchmark::DoNotOptimize(sum);
  }
  auto stats = vector_store::vector_cache::stats(db.db_file());
  if (stats) {
    state.counters["rows"] = static_cast<double>(stats->rows);
    state.counters["cache_MB"] = static_cast<double>(stats->total_bytes) / 1e6;
    state.counters["ratio_to_rows_x_d_x_4"] =
        static_cast<double>(stats->total_bytes) / (static_cast<double>(stats->rows) * kDim * 4);
  }
}

// The warm three-path scan (k 10/8/20), a new query each iteration.
void BM_vector_scan_warm(benchmark::State& state) {
  auto& db = retrieval_db();
  (void)vector_store::scan_chunks_three_paths_topk_cosine_blocking(db.db_file(), unit_vector(1'000'000), 10, 8, 20);
  uint64_t seed = 2'000'000;
  for (auto _ : state) {
    auto r = vector_store::scan_chunks_three_paths_topk_cosine_blocking(db.db_file(), unit_vector(seed++), 10, 8, 20);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void BM_vector_scan_reference(benchmark::State& state) {
  auto& db = retrieval_db();
  uint64_t seed = 3'000'000;
  for (auto _ : state) {
    auto r = vector_store::reference::scan_three_paths(db.db_file(), unit_vector(seed++), 10, 8, 20);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The first scan after one path's 20 rows were replaced.
void BM_vector_scan_catch_up(benchmark::State& state) {
  auto& db = retrieval_db();
  (void)vector_store::scan_chunks_three_paths_topk_cosine_blocking(db.db_file(), unit_vector(4'000'000), 10, 8, 20);
  uint64_t seed = 5'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    replace_path_rows(db, "docs/4000.md", seed);
    seed += kRowsPerPath;
    state.ResumeTiming();
    auto r = vector_store::scan_chunks_three_paths_topk_cosine_blocking(db.db_file(), unit_vector(seed), 10, 8, 20);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// A cold first scan: the cache loads the whole table.
void BM_vector_scan_cold(benchmark::State& state) {
  auto& db = retrieval_db();
  uint64_t seed = 6'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    vector_store::vector_cache::drop_all();
    state.ResumeTiming();
    auto r = vector_store::scan_chunks_three_paths_topk_cosine_blocking(db.db_file(), unit_vector(seed++), 10, 8, 20);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_vector_scan_floor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_vector_scan_warm)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_vector_scan_reference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_vector_scan_catch_up)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_vector_scan_cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace kyv::bench
