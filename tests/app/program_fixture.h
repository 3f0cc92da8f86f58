// The real program as a child process in a fresh data directory, and the
// IPC connection its session record describes: shared by the suites that
// attack the running binary.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/http.h"
#include "core/json.h"
#include "support/temp_env.h"
#include "support/time_scale.h"

namespace kyv::app::program_fixture {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::scaled;

// Time limits below are those of a normal build; sanitized builds scale them.

// The program as a child process, its output in files under the test folder.
class Program {
 public:
  // `file_size_limit`: the child's limit on the size of files it writes.
  explicit Program(const testing::TempEnv& env, std::vector<std::string> args = {},
                   std::optional<rlim_t> file_size_limit = std::nullopt)
      : out_(env.root() / "stdout.txt"), err_(env.root() / "stderr.txt") {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (file_size_limit) {
        rlimit limit{*file_size_limit, *file_size_limit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv{const_cast<char*>(KYVEDITOR_BINARY)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(KYVEDITOR_BINARY, argv.data());
      ::_exit(127);
    }
  }

  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The exit status, once the process ended within the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = 20s) {
    auto until = std::chrono::steady_clock::now() + scaled(deadline);
    while (!status_ && std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    return status_;
  }

  pid_t pid() const { return pid_; }
  std::string stdout_text() const { return testing::read_file(out_); }
  std::string stderr_text() const { return testing::read_file(err_); }

 private:
  fs::path out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Polls for the session file the program writes once it serves.
inline std::optional<Json> wait_session_file(const fs::path& file, Program& program) {
  auto until = std::chrono::steady_clock::now() + scaled(20s);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(file)) {
      auto parsed = Json::parse(testing::read_file(file), nullptr, false);
      if (!parsed.is_discarded()) return parsed;
    }
    if (program.wait_exit(0ms)) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

inline http::Response send(const std::string& method, const std::string& url, http::Headers headers = {},
                    std::string body = {}, std::chrono::milliseconds timeout = 10s) {
  http::Request req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.body = std::move(body);
  req.overall_timeout = scaled(timeout);
  auto res = http::send(req);
  EXPECT_TRUE(res) << res.error();
  return res ? *res : http::Response{};
}

// A running program with its session record read: base URL and IPC token.
struct Running {
  std::string base;
  http::Headers auth;

  // The connection a session record describes.
  static Running from_session(const Json& session) {
    return {fmt::format("http://127.0.0.1:{}", session["port"].get<int>()),
            {{"Authorization", "Bearer " + session["token"].get<std::string>()}}};
  }

  // The invoke's answer body as JSON ({"ok", "value"|"error"}).
  Json invoke(const std::string& command, const Json& payload = Json::object(), http::Headers extra = {},
              std::chrono::milliseconds timeout = 10s) const {
    http::Headers headers = auth;
    headers.insert(headers.end(), extra.begin(), extra.end());
    http::Request req;
    req.method = "POST";
    req.url = base + "/ipc/invoke/" + command;
    req.headers = std::move(headers);
    req.body = payload.dump();
    req.overall_timeout = scaled(timeout);
    auto res = http::send(req);
    // No answer (a time-out) is a failed expectation and an answer that says
    // so, never an empty body for the caller to trip over.
    if (!res) {
      ADD_FAILURE() << command << ": no answer: " << res.error();
      return Json{{"ok", false}, {"error", "no answer: " + res.error()}};
    }
    auto parsed = Json::parse(res->body, nullptr, false);
    if (parsed.is_discarded()) {
      ADD_FAILURE() << command << ": not JSON: " << res->body.substr(0, 200);
      return Json{{"ok", false}, {"error", "not JSON"}};
    }
    return parsed;
  }

  // The value of a successful invoke; the database is initialised in the
  // background, so a command is retried until it succeeds or time runs out.
  // `timeout` bounds each request (long conversions need more than 10 s on a
  // loaded machine).
  Json value(const std::string& command, const Json& payload = Json::object(),
             std::chrono::milliseconds timeout = 10s) const {
    auto until = std::chrono::steady_clock::now() + scaled(20s);
    Json answer;
    do {
      answer = invoke(command, payload, {}, timeout);
      if (answer.value("ok", false)) return answer["value"];
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << command << " failed: " << answer.dump();
    return Json();
  }
};

// The program serving on a free port, connected through its session record.
class ServingProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    auto session = wait_session_file(env.app_data() / "ipc-session.json", program);
    ASSERT_TRUE(session) << program.stderr_text();
    app = Running::from_session(*session);
  }

  static const testing::TempEnv& on_free_port(testing::TempEnv& env) {
    env.set("KYV_API_PORT", "0");
    return env;
  }

  testing::TempEnv env;
  Program program{on_free_port(env)};
  Running app;
};

}  // namespace kyv::app::program_fixture
