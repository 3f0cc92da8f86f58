// A long answer cut into the chat-completion stream chunks a model server
// sends (`count` deltas of about equal size, never splitting a UTF-8
// character), and the chat client's collector fed with them.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ai_client/chat.h"
#include "core/json.h"
#include "core/managed_state.h"
#include "platform/headless_shell.h"

namespace kyv::bench {

inline std::vector<Json> stream_chunks_of(const std::string& answer, size_t count) {
  auto boundary = [&](size_t i) {
    size_t at = i * answer.size() / count;
    while (at < answer.size() && (static_cast<unsigned char>(answer[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  std::vector<Json> chunks;
  for (size_t i = 0; i < count; ++i) {
    size_t from = boundary(i), to = boundary(i + 1);
    chunks.push_back(
        Json{{"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", answer.substr(from, to - from)}}}}})}});
  }
  return chunks;
}

// Each iteration feeds every chunk to a fresh answer collector, with or
// without the answer events; `counter` reports the time per chunk.
inline void collect_chunks_per_iteration(benchmark::State& state, const std::vector<Json>& chunks, bool emit,
                                         const char* counter) {
  platform::HeadlessShell shell;
  ManagedStates states;
  ai_client::AppHandle app{&shell, &states};
  for (auto _ : state) {
    ai_client::AnswerStreamState collect(/*hide_tool_call_markup=*/true);
    for (const auto& chunk : chunks) collect.on_chunk(app, "bench", emit, chunk);
    benchmark::DoNotOptimize(std::move(collect.sanitizer).finish());
  }
  state.counters[counter] = benchmark::Counter(static_cast<double>(chunks.size()),
                                               benchmark::Counter::kIsIterationInvariantRate |
                                                   benchmark::Counter::kInvert);
}

}  // namespace kyv::bench
