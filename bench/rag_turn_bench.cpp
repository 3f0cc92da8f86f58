// The stream preview's cost on the chat client's delta path: a 200 KB answer
// in 2,000 deltas (events to the windows off, as for a channel turn), with no
// preview hook, with the hook and the request not registered, and with the
// request registered (each delta then broadcasts the accumulated text).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "support/temp_env.h"

#include "ai_client/chat.h"
#include "ai_client/hooks.h"
#include "platform/headless_shell.h"
#include "sample_stats.h"
#include "streamed_answer.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "rag_turn/install.h"

namespace {

using namespace kyv;

std::vector<Json> answer_chunks() {
  std::string answer;
  const std::string line = "Some answer text with a < b and `code` in it, 中文内容也在这里。\n";
  while (answer.size() < 200 * 1024) answer += line;
  return kyv::bench::stream_chunks_of(answer, 2000);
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
  kyv::bench::collect_chunks_per_iteration(state, answer_chunks(), /*emit=*/false, "per_delta");
}
BENCHMARK(BM_DeltaPath)->Arg(kNoHook)->Arg(kUnregistered)->Arg(kRegistered)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- greeting turn latency ---------------------------------------------------

#include <algorithm>
#include <atomic>
#include <chrono>

#include "commands/router.h"
#include "rag_turn/commands.h"
#include "shell_common/cancel_token_store.h"
#include "support/chat_client_fixture.h"

namespace {

// The chat client's routes lead to the fake server; requests can be cancelled.
void manage_model_routes_to(ManagedStates& states, const kyv::testing::FakeModelServer& server) {
  auto routes = std::make_shared<kyv::testing::FakeModelRoutes>();
  routes->base = server.base_url();
  (void)states.manage<ai_client::ModelRoutes>(routes);
  (void)states.manage<CancelTokenStore>(std::make_shared<CancelTokenStore>());
}

int64_t now_ns() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// The fake server answers every request with `content` in one streamed
// piece and stamps the request's arrival (with `first_only`, only while the
// stamp is clear, so a turn's later model calls leave it alone).
void answer_and_stamp_arrival(kyv::testing::FakeModelServer& server, std::atomic<int64_t>& arrived_ns,
                              std::string content, bool first_only) {
  server.set_handler([&arrived_ns, content = std::move(content),
                      first_only](const kyv::testing::FakeRequest&) -> std::optional<kyv::testing::FakeReply> {
    if (!first_only || arrived_ns.load() == 0) arrived_ns = now_ns();
    return kyv::testing::FakeReply::sse_json(kyv::testing::chat::stream_chunks({.content = content, .stream_pieces = 1}));
  });
}

// One "rag_ask_unified" through the router: the milliseconds from the call
// to the model request's arrival (stamped by the fake server's handler).
double turn_to_first_byte_ms(benchmark::State& state, commands::Router& router, Json payload,
                             const std::atomic<int64_t>& arrived_ns) {
  commands::Call call;
  call.command = "rag_ask_unified";
  call.payload = std::move(payload);
  const int64_t start = now_ns();
  auto answer = router.invoke_here(std::move(call));
  if (!answer.ok) state.SkipWithError("turn failed");
  return static_cast<double>(arrived_ns.load() - start) / 1e6;
}

using kyv::bench::report_p50_p90;

// "rag_ask_unified" with a greeting: from the command's arrival at the router
// to the model request reaching the fake server. Reports p50 and p90 over
// the iterations.
void BM_GreetingToFirstModelByte(benchmark::State& state) {
  // The run folders of the turns go into a temporary data folder.
  kyv::testing::TempEnv env;
  env.set("KYVEDITOR_APP_DATA_DIR", env.app_data().string());
  vector_store::install_turn_hooks();
  kyv::testing::FakeModelServer server;
  platform::HeadlessShell shell;
  ManagedStates states;
  manage_model_routes_to(states, server);
  (void)states.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>());
  if (!doc_store::init_app_data(doc_store::AppHandle{&shell, &states})) state.SkipWithError("no database");
  commands::Router router(&shell, &states);
  vector_store::register_turn_commands(router);

  std::atomic<int64_t> arrived_ns{0};
  answer_and_stamp_arrival(server, arrived_ns, "你好！", /*first_only=*/false);
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    samples.push_back(turn_to_first_byte_ms(
        state, router,
        Json{{"requestId", "bench-" + std::to_string(n++)}, {"question", "hi"}, {"currentSessionId", "desktop:s1"}},
        arrived_ns));
  }
  report_p50_p90(state, std::move(samples));
}
BENCHMARK(BM_GreetingToFirstModelByte)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// For comparison: the chat client's own streamed call to the same fake
// server, from the call to the request's arrival.
void BM_ChatStreamToFirstModelByte(benchmark::State& state) {
  kyv::testing::FakeModelServer server;
  platform::HeadlessShell shell;
  ManagedStates states;
  manage_model_routes_to(states, server);
  std::atomic<int64_t> arrived_ns{0};
  answer_and_stamp_arrival(server, arrived_ns, "你好！", /*first_only=*/false);
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    ai_client::ChatStreamOptions options;
    options.request_id = "plain-" + std::to_string(n++);
    options.messages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
    const int64_t start = now_ns();
    if (!ai_client::chat_stream(ai_client::AppHandle{&shell, &states}, options)) state.SkipWithError("failed");
    samples.push_back(static_cast<double>(arrived_ns.load() - start) / 1e6);
  }
  kyv::bench::report_p50_p90(state, std::move(samples));
}
BENCHMARK(BM_ChatStreamToFirstModelByte)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- full-path turn latency ----------------------------------------------------

#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "support/temp_env.h"

#include <fmt/format.h>

namespace {

// "rag_ask_unified" on the full path with 20 history turns, a real database
// in a temporary data folder: from the command's arrival at the router to the
// first model request reaching the fake server.
void BM_FullPathToFirstModelByte(benchmark::State& state) {
  kyv::testing::TempEnv env;
  env.set("KYVEDITOR_APP_DATA_DIR", env.app_data().string());
  vector_store::install_turn_hooks();
  kyv::testing::FakeModelServer server;
  platform::HeadlessShell shell;
  ManagedStates states;
  manage_model_routes_to(states, server);
  (void)states.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>());
  if (!doc_store::init_app_data(doc_store::AppHandle{&shell, &states})) state.SkipWithError("no database");
  commands::Router router(&shell, &states);
  vector_store::register_turn_commands(router);

  std::atomic<int64_t> arrived_ns{0};
  std::atomic<uint64_t> opens_at_arrival{0};
  server.set_handler([&](const kyv::testing::FakeRequest&) -> std::optional<kyv::testing::FakeReply> {
    if (arrived_ns.load() == 0) {
      opens_at_arrival = doc_store::db_file_open_count();
      arrived_ns = now_ns();
    }
    return kyv::testing::FakeReply::sse_json(kyv::testing::chat::stream_chunks({.content = "好的。", .stream_pieces = 1}));
  });
  Json history = Json::array();
  for (int i = 0; i < 20; ++i) {
    history.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                           {"content", fmt::format("第{}轮：关于项目进度的讨论，包括里程碑与风险。", i)},
                           {"sentAt", "2026-01-02T03:04:05Z"}});
  }
  std::vector<double> samples;
  int n = 0;
  uint64_t most_opens = 0;
  for (auto _ : state) {
    arrived_ns = 0;
    const uint64_t opens_before = doc_store::db_file_open_count();
    samples.push_back(turn_to_first_byte_ms(state, router,
                                            Json{{"requestId", "full-" + std::to_string(n++)},
                                                 {"question", "总结一下这周的进展"},
                                                 {"history", history},
                                                 {"currentSessionId", "desktop:bench"}},
                                            arrived_ns));
    most_opens = std::max(most_opens, opens_at_arrival.load() - opens_before);
  }
  report_p50_p90(state, std::move(samples));
  // Database files opened between the command and its model request (the
  // connection cache lends the rest).
  state.counters["max_db_opens_before_first_byte"] = static_cast<double>(most_opens);
}
BENCHMARK(BM_FullPathToFirstModelByte)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
