// Full-text search on the 100,000-chunk database: questions of 10, 30 and
// 200 characters with limit 38, first in the state a bulk index pass leaves
// (one full-text segment), then after a few document edits have added small
// segments. Reports p50 and p90 per question.
#include <benchmark/benchmark.h>

#include <chrono>

#include "retrieval_fixture.h"
#include "sample_stats.h"
#include "core/utf8.h"
#include "vector_store/lexical.h"
#include "vector_store/storage.h"

namespace kyv::bench {
namespace {

std::string question_of(size_t chars, uint64_t seed) {
  std::string text = bench_text(seed);
  return std::string(utf8::prefix_chars(text, chars));
}

int64_t segment_count(RetrievalDb& db) {
  auto conn = doc_store::db_conn(db.app());
  auto n = conn ? vector_store::storage::chunks_fts_segment_count(*conn) : Result<int64_t>(-1);
  return n ? *n : -1;
}

void run_questions(benchmark::State& state, RetrievalDb& db) {
  const size_t chars = static_cast<size_t>(state.range(0));
  uint64_t seed = 7'000'000;
  size_t hits = 0;
  std::vector<double> samples;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto match = vector_store::query::sanitize_fts_query(question_of(chars, seed++));
    if (!match) continue;
    auto r = vector_store::search_lexical_blocking(db.app(), *match, 38);
    samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!r) state.SkipWithError(r.error().c_str());
    hits += r ? r->size() : 0;
  }
  state.counters["hits_per_query"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
  state.counters["segments"] = static_cast<double>(segment_count(db));
  report_p50_p90(state, std::move(samples));
}

// Other benchmarks edit the shared database; merging first gives the state
// right after a bulk index pass on every run.
void BM_lexical_search(benchmark::State& state) {
  auto& db = retrieval_db();
  static const bool merged = [&] {
    auto r = vector_store::storage::merge_chunks_fts(db.app());
    check(r ? ok() : fail(r.error()), "merge");
    return true;
  }();
  (void)merged;
  run_questions(state, db);
}

// After eight edits of one document, each its own write transaction.
void BM_lexical_search_after_edits(benchmark::State& state) {
  auto& db = retrieval_db();
  static const bool edited = [&] {
    for (uint64_t i = 0; i < 8; ++i) replace_path_rows(db, "docs/lexical-edits.md", 8'000'000 + i * kRowsPerPath);
    return true;
  }();
  (void)edited;
  run_questions(state, db);
}

BENCHMARK(BM_lexical_search)->Arg(10)->Arg(30)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_lexical_search_after_edits)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kyv::bench
