// Fast commands on the serial executor while slow ones run on the pool: the
// same router and IPC transport as the program, a library with large HTML
// files whose conversion is forced on every read.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "commands/router.h"
#include "derived_md/derived_md.h"
#include "doc_store/commands.h"
#include "doc_store/library_root.h"
#include "doc_store/startup.h"
#include "support/loopback_ipc.h"
#include "temp_app.h"

namespace kyv::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kFastClients = 24;
constexpr int kSlowClients = 8;

void write_html(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path);
  out << "<html><body>";
  const std::string row = "<p>harbour lighthouse keepers and their quarterly tonnage figures</p>\n";
  for (std::size_t n = 0; n < bytes; n += row.size()) out << row;
  out << "</body></html>";
}

// p99 of the fast commands' latency in milliseconds, over `duration`, with or
// without the slow readers running.
double fast_p99(const testing::LoopbackIpc& ipc, const fs::path& lib, bool slow, std::chrono::seconds duration,
                std::atomic<int>& slow_reads) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> slow_threads;
  if (slow) {
    for (int i = 0; i < kSlowClients; ++i)
      slow_threads.emplace_back([&, i] {
        const std::string name = fmt::format("big{}.html", i);
        while (!stop) {
          ::utime((lib / name).c_str(), nullptr);  // a new time forces a new conversion
          auto r = ipc.send("POST", "/ipc/invoke/document_read", Json{{"path", name}}.dump(), true, std::chrono::minutes(5));
          if (r.body.starts_with(R"({"ok":true)")) ++slow_reads;
        }
      });
  }
  std::vector<std::vector<double>> samples(kFastClients);
  std::vector<std::thread> fast_threads;
  const auto end = std::chrono::steady_clock::now() + duration;
  for (int i = 0; i < kFastClients; ++i)
    fast_threads.emplace_back([&, i] {
      const char* commands[] = {"get_library_path", "document_list", "config_get"};
      const std::string bodies[] = {"{}", "{}", R"({"key":"ui.theme"})"};
      for (int n = 0; std::chrono::steady_clock::now() < end; ++n) {
        const auto t0 = std::chrono::steady_clock::now();
        ipc.send("POST", fmt::format("/ipc/invoke/{}", commands[n % 3]), bodies[n % 3]);
        samples[i].push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      }
    });
  for (auto& t : fast_threads) t.join();
  stop = true;
  for (auto& t : slow_threads) t.join();
  std::vector<double> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  return all.empty() ? 0 : all[all.size() * 99 / 100];
}

void BM_FastCommandsUnderSlowLoad(benchmark::State& state) {
  TempApp world("kyv-serial-bench");
  if (!doc_store::init_app_data(world.app)) {
    state.SkipWithError("init_app_data failed");
    return;
  }
  derived_md::install_doc_store_hooks();
  commands::Router router(world.shell.get(), &world.states);
  doc_store::register_commands(router);
  testing::LoopbackIpc ipc(router, *world.shell);
  if (!ipc.start()) {
    state.SkipWithError("ipc failed");
    return;
  }
  const fs::path lib = world.root / "lib";
  fs::create_directories(lib);
  for (int i = 0; i < kSlowClients; ++i) write_html(lib / fmt::format("big{}.html", i), std::size_t{20} << 20);
  for (int i = 0; i < 200; ++i) std::ofstream(lib / fmt::format("note{}.md", i)) << "n";
  ipc.send("POST", "/ipc/invoke/set_library_path", Json{{"path", lib.string()}}.dump());
  for (auto _ : state) {
    std::atomic<int> slow_reads{0};
    const double idle = fast_p99(ipc, lib, false, std::chrono::seconds(3), slow_reads);
    const double loaded = fast_p99(ipc, lib, true, std::chrono::seconds(10), slow_reads);
    state.counters["slow_reads"] = slow_reads.load();
    state.counters["p99_idle_ms"] = idle;
    state.counters["p99_loaded_ms"] = loaded;
    state.counters["ratio"] = idle > 0 ? loaded / idle : 0;
  }
}
BENCHMARK(BM_FastCommandsUnderSlowLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace kyv::bench
