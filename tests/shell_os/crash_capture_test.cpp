// Crash capture is process-wide and installs signal handlers, so every test
// that installs it or records breadcrumbs does so in a forked child that then
// crashes; the parent reads the report. The parent never resolves the crash
// directory, so each child resolves its own from the environment.
#include "shell_os/crash_capture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include "app_config/config.h"
#include "commands/router.h"
#include "core/runtime.h"
#include "shell_os/commands.h"
#include "support/temp_env.h"

namespace kyv {
namespace {

namespace fs = std::filesystem;
using testing::TempEnv;

struct ChildEnd {
  int status = 0;
  pid_t pid = 0;
};

// Runs `body` in a child process with its standard error in `stderr_file`.
// A body that returns exits with status 0.
ChildEnd run_child(const fs::path& stderr_file, const std::function<void()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    FILE* err = std::fopen(stderr_file.c_str(), "w");
    if (err) ::dup2(::fileno(err), 2);
    body();
    ::_exit(0);
  }
  ChildEnd end;
  end.pid = pid;
  ::waitpid(pid, &end.status, 0);
  return end;
}

std::vector<fs::path> reports_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> breadcrumb_lines(const std::string& report) {
  const std::string title = "\nbreadcrumbs (oldest\u2192newest):\n";
  std::vector<std::string> lines;
  auto at = report.find(title);
  if (at == std::string::npos) return lines;
  std::string rest = report.substr(at + title.size());
  std::size_t start = 0;
  while (start < rest.size()) {
    auto end = rest.find('\n', start);
    lines.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string machine() {
  utsname u{};
  ::uname(&u);
  return u.machine;
}

class CrashCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = env.root() / "crash reports";
    env.set("KYV_CRASH_DIR", "  " + dir.string() + "  ");
  }

  std::string only_report() {
    auto files = reports_in(dir);
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::string() : testing::read_file(files.front());
  }

  TempEnv env;
  fs::path dir;
  fs::path err_file = env.root() / "stderr.txt";
};

TEST_F(CrashCaptureTest, AbortReportCarriesHeaderAndBreadcrumbsFromCommands) {
  ChildEnd end = run_child(err_file, [&] {
    crash_capture::install();
    ManagedStates states;
    commands::Router router(nullptr, &states);
    shell_os::register_commands(router);
    auto invoke = [&](const char* name, Json args) {
      commands::Call call;
      call.command = name;
      call.payload = std::move(args);
      return router.invoke_here(std::move(call));
    };
    auto a = invoke("crash_capture_breadcrumb", {{"tag", "editor"}, {"detail", "saved 文档"}});
    auto b = invoke("crash_capture_breadcrumb", {{"tag", "  blank-detail  "}});
    auto d = invoke("crash_capture_dir", Json::object());
    if (!a.ok || !a.value.is_null() || !b.ok || !b.value.is_null()) ::_exit(3);
    if (!d.ok || d.value != Json(dir.string())) ::_exit(4);
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << WEXITSTATUS(end.status);
  EXPECT_EQ(WTERMSIG(end.status), SIGABRT);

  auto files = reports_in(dir);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(R"(crash-\d+-panic\.txt)")));
  std::string report = testing::read_file(files[0]);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      report, m,
      std::regex("^kind=panic\ntime_unix=(\\d+)\nuptime_ms=\\d+\npid=(\\d+)\nos=linux\narch=([^\n]+)\n"
                 "exe=([^\n]+)\ncwd=([^\n]+)\ncpu_features=avx=(true|false) avx2=(true|false) "
                 "avx512f=(true|false) fma=(true|false) sse4\\.2=(true|false)\ncrash_dir=([^\n]+)\nenv:\n")))
      << report;
  EXPECT_EQ(m[2].str(), std::to_string(end.pid));
  EXPECT_EQ(m[3].str(), machine());
  EXPECT_EQ(m[5].str(), fs::current_path().string());
  EXPECT_EQ(m[11].str(), dir.string());
  // The environment block lists the set variables in their fixed order.
  EXPECT_NE(report.find("env:\nKYV_CRASH_DIR=  " + dir.string() + "  \nKYVEDITOR_APP_DATA_DIR=" +
                        env.app_data().string() + "\npanic_message=signal SIGABRT\nlocation=?\n\nbacktrace:\n"),
            std::string::npos)
      << report;

  auto lines = breadcrumb_lines(report);
  ASSERT_EQ(lines.size(), 3u) << report;
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  #   1 \+\d+ms \[crash_capture\] installed)")));
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("  #   2 \\+\\d+ms \\[editor\\] saved 文档")));
  // No detail: the line ends right after the tag's bracket and one space.
  EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(  #   3 \+\d+ms \[blank-detail\] )")));

  std::string err = testing::read_file(err_file);
  EXPECT_NE(err.find("[crash-capture] dir=" + dir.string() + "\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[crash-capture] panic scene: " + files[0].string() + "\n"), std::string::npos) << err;
}

// Recurses until the stack runs out; the depth check keeps the compiler from
// proving the recursion endless or turning it into a loop.
int recurse_deep(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth < 0) return 0;
  return recurse_deep(depth + 1) + frame[0];
}

TEST_F(CrashCaptureTest, SegfaultsAreReportedEvenOnOverflowedStack) {
  struct Case {
    const char* name;
    void (*crash)();
  };
  const Case cases[] = {
      {"write to a page without access", [] {
         // A real fault, but not the null write a sanitizer would stop first.
         void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         if (page == MAP_FAILED) std::abort();
         *static_cast<volatile int*>(page) = 1;
       }},
      {"stack overflow", [] { (void)recurse_deep(0); }},
      {"stack overflow on a worker thread", [] {
         // Pool and executor threads give themselves a signal stack the same way.
         std::thread worker([] {
           rt::ensure_signal_stack();
           (void)recurse_deep(0);
         });
         worker.join();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    ChildEnd end = run_child(err_file, [&] {
      crash_capture::install();
      c.crash();
    });
    ASSERT_TRUE(WIFSIGNALED(end.status));
    EXPECT_EQ(WTERMSIG(end.status), SIGSEGV);
    std::string report = only_report();
    EXPECT_NE(report.find("\npanic_message=signal SIGSEGV\nlocation=?\n\nbacktrace:\n"), std::string::npos)
        << report;
    auto lines = breadcrumb_lines(report);
    ASSERT_EQ(lines.size(), 1u) << report;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(  #   1 \+\d+ms \[crash_capture\] installed)")));
  }
}

TEST_F(CrashCaptureTest, UncaughtExceptionWritesOneReportWithItsMessage) {
  ChildEnd end = run_child(err_file, [&] {
    crash_capture::install();
    crash_capture::breadcrumb("job", "start");
    // On a worker thread, where nothing catches it (the test framework would
    // on this one).
    std::thread([] { throw std::runtime_error("index out of range: 7"); }).join();
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  EXPECT_EQ(WTERMSIG(end.status), SIGABRT);
  // The abort that ends the process must not add a second report.
  std::string report = only_report();
  EXPECT_NE(report.find("\npanic_message=index out of range: 7\nlocation=?\n"), std::string::npos) << report;
  EXPECT_EQ(breadcrumb_lines(report).size(), 2u);
}

TEST_F(CrashCaptureTest, RingKeepsTheLatest64OldestFirst) {
  ChildEnd end = run_child(err_file, [&] {
    crash_capture::install();  // seq 1
    for (int i = 2; i <= 70; ++i) crash_capture::breadcrumb("step", std::to_string(i));
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  auto lines = breadcrumb_lines(only_report());
  ASSERT_EQ(lines.size(), 64u);
  for (int i = 0; i < 64; ++i) {
    int seq = i + 7;
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(fmt::format(R"(  #{:>4} \+\d+ms \[step\] {})", seq, seq))))
        << lines[i];
  }
}

TEST_F(CrashCaptureTest, ReportsInTheSameSecondDoNotOverwriteEachOther) {
  // Occupy the names of the next few seconds, as an earlier crash would.
  fs::create_directories(dir);
  const auto now = static_cast<long long>(std::time(nullptr));
  for (long long t = now; t <= now + 5; ++t) {
    testing::write_file(dir / fmt::format("crash-{}-panic.txt", t), "earlier report");
  }
  // Old and foreign files around them: only recent .txt/.dmp files are counted.
  testing::write_file(dir / "notes.log", "x");
  testing::write_file(dir / "old.DMP", "x");
  fs::last_write_time(dir / "old.DMP", fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));

  ChildEnd end = run_child(err_file, [&] {
    crash_capture::install();
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(end.status));
  int earlier = 0;
  std::vector<fs::path> added;
  for (const auto& file : reports_in(dir)) {
    std::string name = file.filename().string();
    if (!name.starts_with("crash-")) continue;
    if (testing::read_file(file) == "earlier report") ++earlier;
    else added.push_back(file);
  }
  EXPECT_EQ(earlier, 6);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(std::regex_match(added[0].filename().string(), std::regex(R"(crash-\d+-panic-1\.txt)")));

  std::string err = testing::read_file(err_file);
  EXPECT_NE(err.find(fmt::format("[crash-capture] recent scene/dmp count=6 last={}\n",
                                 (dir / fmt::format("crash-{}-panic.txt", now + 5)).string())),
            std::string::npos)
      << err;
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(CrashCaptureTest, InstallCreatesTheFolderAndMissingParentsOwnerOnly) {
  // The data directory does not exist yet; crash capture is the first to
  // create it, under the usual umask, and must not leave it readable by all.
  env.set("KYV_CRASH_DIR", std::nullopt);
  const mode_t root_mode = mode_of(env.root());
  ChildEnd end = run_child(err_file, [&] {
    ::umask(022);
    crash_capture::install();
  });
  ASSERT_TRUE(WIFEXITED(end.status));
  EXPECT_EQ(mode_of(env.app_data()), 0700u);
  EXPECT_EQ(mode_of(env.app_data() / "crash"), 0700u);
  EXPECT_EQ(mode_of(env.root()), root_mode);  // existing folders keep their mode
}

// Without any base directory the reports go to a per-user folder in the
// shared temporary folder, which someone else may have made first.
TEST_F(CrashCaptureTest, SharedFallbackFolderIsUsedOnlyWhenPrivateAndOurs) {
  for (const char* name : {"KYV_CRASH_DIR", "KYVEDITOR_APP_DATA_DIR", "LOCALAPPDATA", "XDG_STATE_HOME", "HOME"})
    env.set(name, std::nullopt);
  const fs::path tmp = env.root() / "tmp";
  env.set("TMPDIR", tmp.string());
  const fs::path fallback = tmp / fmt::format("kyveditor2-crash-{}", ::geteuid());
  const fs::path elsewhere = env.root() / "elsewhere";

  auto private_dir = [](const fs::path& p) {
    fs::create_directories(p);
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
  };
  struct Case {
    const char* name;
    std::function<void()> before;         // in the parent, before the child starts
    std::function<void()> after_install;  // in the child, before it crashes
    std::string refused;                  // why the folder is refused; empty when reports go there
    bool at_crash = false;                // refused when the report is written, not at start
  };
  const Case cases[] = {
      {"missing: created", [] {}, nullptr, ""},
      {"existing private folder", [&] { private_dir(fallback); }, nullptr, ""},
      {"open to others",
       [&] {
         private_dir(fallback);
         fs::permissions(fallback, fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec,
                         fs::perm_options::add);
       },
       nullptr, "it is open to group or others"},
      {"link to a private folder",
       [&] {
         private_dir(elsewhere);
         fs::create_directory_symlink(elsewhere, fallback);
       },
       nullptr, "it is a symbolic link"},
      {"a file", [&] { testing::write_file(fallback, "x"); }, nullptr, "it is not a directory"},
      {"another user's",
       [&] {
         private_dir(fallback);
         ASSERT_EQ(::chown(fallback.c_str(), 65534, 65534), 0);
       },
       nullptr, "it is owned by another user"},
      {"replaced by a link after start", [&] { private_dir(elsewhere); },
       [&] {
         fs::rename(fallback, env.root() / "moved");
         fs::create_directory_symlink(elsewhere, fallback);
       },
       "it is a symbolic link", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing a folder's owner needs root.
    if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;
    fs::remove_all(tmp);
    fs::create_directories(tmp);  // the temporary folder is only used when it exists
    fs::remove_all(elsewhere);
    fs::remove_all(env.root() / "moved");
    c.before();
    ChildEnd end = run_child(err_file, [&] {
      crash_capture::install();
      if (crash_capture::crash_capture_dir() != fallback.string()) ::_exit(3);
      if (c.after_install) c.after_install();
      std::abort();
    });
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "exit status " << WEXITSTATUS(end.status);
    EXPECT_EQ(WTERMSIG(end.status), SIGABRT);
    std::string err = testing::read_file(err_file);

    if (c.refused.empty()) {
      EXPECT_EQ(mode_of(fallback), 0700u);
      auto files = reports_in(fallback);
      ASSERT_EQ(files.size(), 1u) << err;
      EXPECT_EQ(mode_of(files[0]), 0600u);
      continue;
    }
    EXPECT_TRUE(reports_in(elsewhere).empty());
    EXPECT_TRUE(reports_in(fallback).empty());
    EXPECT_TRUE(reports_in(env.root() / "moved").empty());
    if (c.at_crash) {
      EXPECT_NE(err.find("[crash-capture] dir=" + fallback.string() + "\n"), std::string::npos) << err;
      EXPECT_NE(err.find("[crash-capture] write scene failed: crash folder refused: " + c.refused + "\n"),
                std::string::npos)
          << err;
    } else {
      EXPECT_NE(err.find(fmt::format("[crash-capture] crash dir refused, no reports will be written: {} ({})\n",
                                     c.refused, fallback.string())),
                std::string::npos)
          << err;
      EXPECT_NE(err.find("[crash-capture] no report written: the crash folder was refused at start\n"),
                std::string::npos)
          << err;
    }
  }
}

TEST(CrashCaptureText, TruncateMsg) {
  std::string letters(300, 'a');
  std::string chinese;
  for (int i = 0; i < 100; ++i) chinese += "字";
  std::string exact(240, 'b');
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {letters, std::string(239, 'a') + "\u2026"},
      {chinese, chinese},
      {" \t" + exact + "\n", exact},
      {"\u3000 wide spaces \u3000", "wide spaces"},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(crash_capture::truncate_msg(c.in), c.out) << c.in;
}

TEST(CrashCaptureDir, ResolutionOrder) {
  TempEnv env;
  const std::string id = app_config::identifier();
  struct Case {
    const char* name;
    std::optional<std::string> crash_dir, app_data, local, state, home, bundle;
    fs::path expected;
  };
  const std::nullopt_t none = std::nullopt;
  const Case cases[] = {
      {"explicit, trimmed", " /x/reports ", "/d", "/l", "/s", "/h", "b", "/x/reports"},
      {"blank explicit ignored", "   ", "/d", "/l", "/s", "/h", "b", "/d/crash"},
      {"state folder of the home and built-in id", none, none, none, none, "/h", none,
       fs::path("/h/.local/state") / id / "crash"},
      {"state folder", none, none, none, "/s", "/h", "b", "/s/b/crash"},
      {"relative state folder ignored", none, none, none, "s", "/h", "b", "/h/.local/state/b/crash"},
      {"local app data first", none, " ", "/l", "/s", "/h", "b", "/l/b/crash"},
      {"no base", none, none, none, none, none, "b",
       fs::temp_directory_path() / fmt::format("kyveditor2-crash-{}", ::geteuid())},
  };
  for (const auto& c : cases) {
    env.set("KYV_CRASH_DIR", c.crash_dir);
    env.set("KYVEDITOR_APP_DATA_DIR", c.app_data);
    env.set("LOCALAPPDATA", c.local);
    env.set("XDG_STATE_HOME", c.state);
    env.set("HOME", c.home);
    env.set("KYV_BUNDLE_ID", c.bundle);
    EXPECT_EQ(crash_capture::resolve_crash_dir(), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kyv
