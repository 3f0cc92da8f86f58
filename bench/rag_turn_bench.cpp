// The stream preview's cost on the chat client's delta path: a 200 KB answer
// in 2,000 deltas (events to the windows off, as for a channel turn), with no
// preview hook, with the hook and the request not registered, and with the
// request registered (each delta then broadcasts the accumulated text).
#include <benchmark/benchmark.h>

#include "ai_client/chat.h"
#include "ai_client/hooks.h"
#include "platform/headless_shell.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "rag_turn/install.h"

namespace {

using namespace kyv;

std::vector<Json> answer_chunks() {
  std::string answer;
  const std::string line = "Some answer text with a < b and `code` in it, 中文内容也在这里。\n";
  while (answer.size() < 200 * 1024) answer += line;
  std::vector<Json> chunks;
  const size_t count = 2000;
  auto boundary = [&](size_t i) {
    size_t at = i * answer.size() / count;
    while (at < answer.size() && (static_cast<unsigned char>(answer[at]) & 0xC0) == 0x80) ++at;
    return at;
  };
  for (size_t i = 0; i < count; ++i) {
    size_t from = boundary(i), to = boundary(i + 1);
    chunks.push_back(Json{
        {"choices", Json::array({Json{{"index", 0}, {"delta", Json{{"content", answer.substr(from, to - from)}}}}})}});
  }
  return chunks;
}

enum Variant { kNoHook = 0, kUnregistered = 1, kRegistered = 2 };

void BM_DeltaPath(benchmark::State& state) {
  const auto variant = static_cast<Variant>(state.range(0));
  if (variant == kNoHook) {
    ai_client::hooks::set_stream_preview({});
  } else {
    vector_store::install_turn_hooks();
  }
  std::optional<rag_stream_preview::RagStreamPreviewGuard> guard;
  if (variant == kRegistered) guard.emplace("bench", "desktop:s1");
  auto chunks = answer_chunks();
  platform::HeadlessShell shell;
  ManagedStates states;
  ai_client::AppHandle app{&shell, &states};
  for (auto _ : state) {
    ai_client::AnswerStreamState collect(/*hide_tool_call_markup=*/true);
    for (const auto& chunk : chunks) collect.on_chunk(app, "bench", /*emit=*/false, chunk);
    benchmark::DoNotOptimize(std::move(collect.sanitizer).finish());
  }
  state.counters["per_delta"] = benchmark::Counter(static_cast<double>(chunks.size()),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeltaPath)->Arg(kNoHook)->Arg(kUnregistered)->Arg(kRegistered)->Unit(benchmark::kMillisecond);

}  // namespace
