// A streamed answer through the collect path's per-chunk work (delta split,
// finish reason, sanitiser, answer events), fed from memory: 200 KB of
// answer in 2,000 chunks: a 50 KB reasoning block in the content, then the
// visible answer, with the odd "<" and "`" in both. Reported as time per chunk.
#include <benchmark/benchmark.h>

#include "ai_client/chat.h"
#include "ai_client/sanitize.h"
#include "platform/headless_shell.h"
#include "streamed_answer.h"

namespace {

using namespace kyv;

std::vector<Json> answer_chunks() {
  std::string answer = "<think>";
  while (answer.size() < 50 * 1024) answer += "reasoning step: compare a < b, then `x`; 思考中。\n";
  answer += "</think>";
  const std::string line = "Some answer text with a < b and `code` in it, 中文内容也在这里。\n";
  while (answer.size() < 200 * 1024) answer += line;
  return kyv::bench::stream_chunks_of(answer, 2000);
}

void BM_CollectPathPerChunk(benchmark::State& state) {
  auto chunks = answer_chunks();
  kyv::bench::collect_chunks_per_iteration(state, chunks, /*emit=*/true, "per_chunk");
  state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_CollectPathPerChunk)->Unit(benchmark::kMillisecond);

// For comparison: re-running the whole-text rules after every chunk.
void BM_WholeTextRecomputePerChunk(benchmark::State& state) {
  auto chunks = answer_chunks();
  for (auto _ : state) {
    std::string raw;
    for (const auto& chunk : chunks) {
      raw += chunk["choices"][0]["delta"]["content"].get<std::string>();
      benchmark::DoNotOptimize(ai_client::strip_hidden_blocks_internal(raw, true, true));
      benchmark::DoNotOptimize(ai_client::extract_think_blocks_internal(raw, true));
    }
  }
  state.counters["per_chunk"] = benchmark::Counter(static_cast<double>(chunks.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_WholeTextRecomputePerChunk)->Unit(benchmark::kMillisecond);

}  // namespace
