// The program's start: from exec of the real binary to the first answered
// database command ("chat_session_list" over /ipc/invoke), on an existing
// data folder (created by an earlier start) and on a fresh one. Each start
// gets a data folder of its own under the system temp directory; the program
// is stopped (SIGTERM) after its answer.
#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "core/json_parse.h"
#include "sample_stats.h"

namespace {

using namespace kyv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t start_program(const fs::path& data_dir) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("KYVEDITOR_APP_DATA_DIR", data_dir.c_str(), 1);
    ::setenv("KYV_API_PORT", "0", 1);
    ::setenv("XDG_RUNTIME_DIR", data_dir.c_str(), 1);  // its single-instance socket stays in the folder
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execl(KYV_APP_BINARY, KYV_APP_BINARY, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

void stop_program(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

std::optional<Json> read_session(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = parse_json(text.str());
  if (!parsed) return std::nullopt;
  Json value = std::move(*parsed);
  if (!value.is_object() || !value.contains("port") || !value.contains("token")) return std::nullopt;
  return value;
}

// Milliseconds from exec to the first successful "chat_session_list"; a
// negative value when the program did not answer within 30 s.
double start_once(const fs::path& data_dir) {
  const auto started = Clock::now();
  const pid_t pid = start_program(data_dir);
  const auto deadline = started + std::chrono::seconds(30);
  double ms = -1;
  std::optional<Json> session;
  while (Clock::now() < deadline) {
    if (!session) session = read_session(data_dir / "ipc-session.json");
    if (session) {
      http::Request request;
      request.method = "POST";
      request.url = fmt::format("http://127.0.0.1:{}/ipc/invoke/chat_session_list", (*session)["port"].get<int>());
      request.headers = {{"Authorization", "Bearer " + (*session)["token"].get<std::string>()},
                         {"Content-Type", "application/json"}};
      request.body = R"({"limit":20})";
      request.connect_timeout = std::chrono::milliseconds(1000);
      if (auto answer = http::send(request); answer && answer->success()) {
        auto body = parse_json(answer->body);
        if (body && body->is_object() && body->value("ok", false)) {
          ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
          break;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop_program(pid);
  return ms;
}

fs::path fresh_folder(std::string_view name, int n) {
  auto dir = fs::temp_directory_path() / fmt::format("kyv-startup-{}-{}-{}", name, ::getpid(), n);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void BM_StartupExistingDataFolder(benchmark::State& state) {
  const fs::path dir = fresh_folder("existing", 0);
  if (start_once(dir) < 0) state.SkipWithError("the program did not answer");
  std::vector<double> samples;
  for (auto _ : state) {
    const double ms = start_once(dir);
    if (ms < 0) state.SkipWithError("the program did not answer");
    samples.push_back(ms);
  }
  kyv::bench::report_p50_p90(state, std::move(samples));
  fs::remove_all(dir);
}
BENCHMARK(BM_StartupExistingDataFolder)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StartupFreshDataFolder(benchmark::State& state) {
  std::vector<double> samples;
  int n = 0;
  for (auto _ : state) {
    const fs::path dir = fresh_folder("fresh", ++n);
    const double ms = start_once(dir);
    if (ms < 0) state.SkipWithError("the program did not answer");
    samples.push_back(ms);
    fs::remove_all(dir);
  }
  kyv::bench::report_p50_p90(state, std::move(samples));
}
BENCHMARK(BM_StartupFreshDataFolder)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
