// The lenient three-path retrieval on the 100,000-chunk database, with the
// embedding endpoint a loopback stub in this process and the online library
// off, against its two concurrent parts measured alone; and the local phase
// of the file search against the cached scan. Stage times are printed with
// KYV_PERF_LOG=1.
#include <benchmark/benchmark.h>

#include "ai_config/document.h"
#include "ai_config/store.h"
#include "doc_store/settings.h"
#include "retrieval_fixture.h"
#include "support/fake_model_server.h"
#include "vector_store/lexical.h"
#include "vector_store/query_embedding.h"
#include "vector_store/retrieval.h"
#include "vector_store/vector_cache.h"

namespace kyv::bench {
namespace {

struct Stub {
  testing::FakeModelServer server;
  Stub() {
    server.set_embedding_options({.dimension = kDim});
    ai_config::AiDefaults c;
    c.endpoints.push_back(ai_config::AiEndpoint{"main", "Main", "openai_compatible", server.base_url(), "sk-bench", true});
    c.routing.chat = ai_config::AiRouteConfig{"main", "chat-model", std::nullopt, std::nullopt};
    c.routing.embedding = ai_config::AiRouteConfig{"main", "embed-model", std::nullopt, std::nullopt};
    c.routing.vision = ai_config::AiRouteConfig{"main", "vision-model", std::nullopt, std::nullopt};
    check(doc_store::config_set(retrieval_db().app(), ai_config::kAiConfigKey, ai_config::ai_config_to_text(c)), "config");
  }
};
Stub& stub() {
  static Stub s;
  return s;
}

std::string question(uint64_t i) { return bench_text(8'000'000 + i).substr(0, 30); }

void BM_retrieval_lenient_total(benchmark::State& state) {
  auto& db = retrieval_db();
  stub();
  uint64_t i = 0;
  for (auto _ : state) {
    auto r = vector_store::retrieve_three_paths_lenient(db.app(), question(i++), 10, 8, 20);
    if (r.semantic_error) state.SkipWithError(r.semantic_error->c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The vector side's scan alone (the embedding made outside the timing).
void BM_retrieval_cached_scan_alone(benchmark::State& state) {
  auto& db = retrieval_db();
  stub();
  (void)vector_store::vector_cache::stats(db.db_file());  // warm
  uint64_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto v = vector_store::embed_query(db.app(), question(i++));
    state.ResumeTiming();
    if (!v) {
      state.SkipWithError(v.error().c_str());
      break;
    }
    auto r = vector_store::scan_chunks_three_paths_topk_cosine_blocking(db.db_file(), std::move(*v), 10, 8, 20);
    benchmark::DoNotOptimize(r);
  }
}

void BM_retrieval_lexical_alone(benchmark::State& state) {
  auto& db = retrieval_db();
  uint64_t i = 0;
  for (auto _ : state) {
    auto r = vector_store::search_lexical(db.app(), question(i++), 38);
    benchmark::DoNotOptimize(r);
  }
}

// rag_search_files with limit 0: the local phase (embedding included), no online request.
void BM_retrieval_search_files_local(benchmark::State& state) {
  auto& db = retrieval_db();
  stub();
  uint64_t i = 0;
  for (auto _ : state) {
    auto r = vector_store::rag_search_files(db.app(), question(i++), 0, std::nullopt);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_retrieval_cached_scan_alone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_retrieval_lexical_alone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_retrieval_lenient_total)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_retrieval_search_files_local)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace kyv::bench
