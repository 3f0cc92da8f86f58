// Appending to a worklog: 1,000 appends to a 100,000-line file against the
// same to a 10-line one, both after the appender's first append to the file
// (which reads the whole file once). The first append to the long file is
// measured on its own.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/numbered_jsonl.h"
#include "agent/runtime_events.h"
#include "ai_client/chat.h"
#include "ai_client/hooks.h"
#include "platform/headless_shell.h"
#include "agent/worklog.h"
#include "core/json.h"

namespace {

namespace fs = std::filesystem;

fs::path fresh_step_folder(int lines) {
  const fs::path dir = fs::temp_directory_path() / ("kyv-bench-worklog-" + std::to_string(::getpid())) /
                       ("lines-" + std::to_string(lines));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream out(dir / "worklog.jsonl");
  for (int i = 1; i <= lines; ++i)
    out << R"({"event":"tool_call","origin":"executor","phase":"done","result_chars":12,"seq":)" << i
        << R"(,"summary":"已覆盖写入文件: notes/a.md","tool":"Fw","ts":"2026-01-02T03:04:05Z"})" << '\n';
  return dir;
}

void append_one(const fs::path& dir) {
  static const kyv::Json payload = {{"tool", "Fr"}, {"phase", "done"}, {"summary", "ok"}, {"result_chars", 2}};
  auto done = kyv::agent::worklog::worklog_append_in_step_dir(dir, "executor", "tool_call", std::nullopt, payload);
  if (!done) {
    std::fprintf(stderr, "append failed: %s\n", done.error().c_str());
    std::abort();
  }
}

void BM_ThousandAppends(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    kyv::agent::numbered_jsonl::clear_cache_for_test();
    const fs::path dir = fresh_step_folder(lines);
    append_one(dir);  // the one whole-file read
    state.ResumeTiming();
    for (int i = 0; i < 1000; ++i) append_one(dir);
  }
}
BENCHMARK(BM_ThousandAppends)->Arg(10)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_FirstAppendToLongFile(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    kyv::agent::numbered_jsonl::clear_cache_for_test();
    const fs::path dir = fresh_step_folder(100000);
    state.ResumeTiming();
    append_one(dir);
  }
}
BENCHMARK(BM_FirstAppendToLongFile)->Unit(benchmark::kMillisecond)->Iterations(5);

// 2,000 streamed deltas through the chat client's per-chunk work, each
// followed by a latency marker for a request whose clock runs (after the
// first delta a marker is one locked look-up), against no marker hook.
std::vector<kyv::Json> delta_chunks() {
  std::vector<kyv::Json> chunks;
  for (int i = 0; i < 2000; ++i)
    chunks.push_back(kyv::Json{
        {"choices", kyv::Json::array({kyv::Json{{"index", 0}, {"delta", kyv::Json{{"content", "答案的一小段 text "}}}}})}});
  return chunks;
}

void BM_DeltasWithMarkers(benchmark::State& state) {
  const bool hook = state.range(0) == 1;
  const fs::path data = fs::temp_directory_path() / ("kyv-bench-markers-" + std::to_string(::getpid()));
  ::setenv("KYVEDITOR_APP_DATA_DIR", data.c_str(), 1);
  kyv::platform::HeadlessShell shell;
  kyv::ManagedStates states;
  const kyv::ai_client::AppHandle app{&shell, &states};
  if (hook) kyv::agent::runtime_events::install_latency_marker_hook();
  else kyv::ai_client::hooks::set_latency_marker({});
  const auto chunks = delta_chunks();
  const kyv::Json marker_fields{{"path", "chat_stream"}};
  for (auto _ : state) {
    state.PauseTiming();
    kyv::agent::runtime_events::append_rag_run_started(app, "bench-req", "desktop:bench", "assistant");
    state.ResumeTiming();
    kyv::ai_client::AnswerStreamState collect(/*hide_tool_call_markup=*/true);
    for (const auto& chunk : chunks) {
      if (collect.on_chunk(app, "bench-req", /*emit=*/true, chunk))
        kyv::ai_client::hooks::append_rag_latency_marker_for_request(app, "bench-req", "first_delta", marker_fields);
    }
    benchmark::DoNotOptimize(std::move(collect.sanitizer).finish());
  }
  kyv::ai_client::hooks::set_latency_marker({});
  fs::remove_all(data);
}
BENCHMARK(BM_DeltasWithMarkers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
