// Full-text search on the 100,000-chunk database: questions of 10, 30 and
// 200 characters with limit 38.
#include <benchmark/benchmark.h>

#include "retrieval_fixture.h"
#include "core/utf8.h"
#include "vector_store/lexical.h"

namespace kyv::bench {
namespace {

std::string question_of(size_t chars, uint64_t seed) {
  std::string text = bench_text(seed);
  return std::string(utf8::prefix_chars(text, chars));
}

void BM_lexical_search(benchmark::State& state) {
  auto& db = retrieval_db();
  const size_t chars = static_cast<size_t>(state.range(0));
  uint64_t seed = 7'000'000;
  size_t hits = 0;
  for (auto _ : state) {
    auto match = vector_store::query::sanitize_fts_query(question_of(chars, seed++));
    if (!match) continue;
    auto r = vector_store::search_lexical_blocking(db.app(), *match, 38);
    if (!r) state.SkipWithError(r.error().c_str());
    hits += r ? r->size() : 0;
  }
  state.counters["hits_per_query"] = benchmark::Counter(static_cast<double>(hits), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_lexical_search)->Arg(10)->Arg(30)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kyv::bench
