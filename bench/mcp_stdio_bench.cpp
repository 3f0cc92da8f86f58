// One request/reply exchange over a tool server's standard streams, against
// a raw write-then-read round trip of the same bytes to the same kind of
// child (the fake child answering at once). The transport should stay within
// 1.5x of the raw round trip.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mcp_connection/handles.h"
#include "mcp_connection/manager.h"
#include "mcp_connection/manager_access.h"
#include "mcp_connection/transport.h"
#include "support/mcp_peers.h"
#include "temp_app.h"

namespace {

using namespace kyv;
using namespace kyv::mcp_connection;

std::filesystem::path serve_script(const bench::TempApp& app) {
  auto path = app.root / "serve.txt";
  kyv::testing::write_fake_script(path, {"serve"});
  return path;
}

std::string spec_json(const std::filesystem::path& script) {
  return Json{{"command", kyv::testing::fake_mcp_child_path().string()}, {"args", {script.string()}}}.dump();
}

void BM_TransportExchange(benchmark::State& state) {
  bench::TempApp app("mcp-stdio-bench");
  McpConnectionManager manager;
  auto entry = decode::decode_text<mcp_servers::McpServerEntry>(
      R"({"id":"bench","name":"bench","spec":)" + spec_json(serve_script(app)) + "}");
  if (!entry || !manager.start_server(*entry)) {
    state.SkipWithError("fake child did not start");
    return;
  }
  std::shared_ptr<McpStdioHandle> handle;
  {
    std::lock_guard lock(ManagerAccess::transports_mu(manager));
    handle = std::get<std::shared_ptr<McpStdioHandle>>(ManagerAccess::transports(manager).at("bench"));
  }
  StdioTransport transport;
  const Json params{{"name", "echo"}, {"arguments", {{"message", "hello"}}}};
  for (auto _ : state) {
    auto reply = transport.send_request(handle, "tools/call", params);
    if (!reply) state.SkipWithError(reply.error().c_str());
    benchmark::DoNotOptimize(reply);
  }
  manager.kill_all_processes();
}
BENCHMARK(BM_TransportExchange)->UseRealTime();

void BM_RawPipeRoundTrip(benchmark::State& state) {
  bench::TempApp app("mcp-stdio-raw-bench");
  process::SpawnOptions options;
  options.argv = {kyv::testing::fake_mcp_child_path().string(), serve_script(app).string()};
  options.in = options.out = process::Stream::Pipe;
  options.err = process::Stream::Null;
  auto child = process::spawn(options);
  if (!child) {
    state.SkipWithError(child.error().c_str());
    return;
  }
  const std::string line =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":{"message":"hello"},"name":"echo"}})"
      "\n";
  std::string buffer;
  char chunk[8192];
  for (auto _ : state) {
    if (files::write_all(child->stdin_pipe().get(), line) != 0) state.SkipWithError("write failed");
    buffer.clear();
    while (buffer.find('\n') == std::string::npos) {
      ssize_t n = ::read(child->stdout_pipe().get(), chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    benchmark::DoNotOptimize(buffer);
  }
  child->kill_group();
}
BENCHMARK(BM_RawPipeRoundTrip)->UseRealTime();

}  // namespace
