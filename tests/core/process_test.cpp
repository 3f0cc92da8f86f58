// The child-process runner: exits, signals, limits (each killing the whole
// group), environment and working directory, program lookup, and pipes that
// belong to one child only.
#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <thread>

#include "support/temp_env.h"

namespace kyv::process {
namespace {

using namespace std::chrono_literals;

SpawnOptions sh(std::string script) {
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  return options;
}

bool group_gone(pid_t pgid) { return ::kill(-pgid, 0) != 0 && errno == ESRCH; }

bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

TEST(ProcessRun, ExitCodesSignalsAndOutputs) {
  auto exited = run(sh("printf out; printf err >&2; exit 3"));
  ASSERT_TRUE(exited) << exited.error();
  EXPECT_EQ(exited->status.code, 3);
  EXPECT_FALSE(exited->status.signal);
  EXPECT_EQ(exited->out, "out");
  EXPECT_EQ(exited->err, "err");
  EXPECT_EQ(exited->ended, Ended::Exited);

  auto signalled = run(sh("kill -TERM $$"));
  ASSERT_TRUE(signalled);
  EXPECT_EQ(signalled->status.signal, SIGTERM);
  EXPECT_FALSE(signalled->status.code);

  // Input is empty: a reader of stdin sees its end at once.
  auto input = run(sh("cat; echo done"), {.time_limit = 10s});
  ASSERT_TRUE(input);
  EXPECT_EQ(input->out, "done\n");

  // More output than a pipe holds is drained while waiting.
  auto big = run(sh("head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"), {.time_limit = 20s});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->out.size(), 300000u);
  EXPECT_EQ(big->err.size(), 200000u);
}

TEST(ProcessRun, LimitsKillTheWholeGroup) {
  testing::TempEnv env;
  const auto pid_file = env.root() / "grandchild.pid";
  // The grandchild keeps the output pipes open, so only a kill of the group ends the run.
  auto with_grandchild = [&](const std::string& tail) {
    return sh("sleep 30 & echo $! > '" + pid_file.string() + "'; " + tail);
  };

  auto timed = run(with_grandchild("sleep 30"), {.time_limit = 200ms});
  ASSERT_TRUE(timed) << timed.error();
  EXPECT_EQ(timed->ended, Ended::TimeLimit);
  EXPECT_EQ(timed->status.signal, SIGKILL);
  pid_t grandchild = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; }));

  auto capped = run(with_grandchild("head -c 100000 /dev/zero; sleep 30"), {.output_cap = 1000});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->ended, Ended::OutputCap);
  EXPECT_EQ(capped->out.size(), 1000u);

  CancelToken token;
  std::jthread canceller([token] {
    std::this_thread::sleep_for(100ms);
    token.cancel();
  });
  auto cancelled = run(with_grandchild("sleep 30"), {.cancel = token});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->ended, Ended::Cancelled);
  grandchild = std::stoi(testing::read_file(pid_file));
  EXPECT_TRUE(eventually([&] { return ::kill(grandchild, 0) != 0; }));
}

TEST(ProcessRun, KillGroupEndsTheLeaderAndItsChildren) {
  auto options = sh("sleep 30 & sleep 30");
  auto child = spawn(options);
  ASSERT_TRUE(child) << child.error();
  pid_t pgid = child->pid();
  EXPECT_EQ(::getpgid(pgid), pgid);  // leads its own group
  EXPECT_FALSE(child->try_wait());
  child->kill_group();
  EXPECT_TRUE(eventually([&] { return group_gone(pgid); }));
  EXPECT_EQ(child->try_wait()->signal, SIGKILL);
  EXPECT_EQ(child->wait()->signal, SIGKILL);  // remembered
}

TEST(ProcessRun, EnvironmentWorkingDirectoryAndLookup) {
  testing::TempEnv env;
  env.set("KYV_RUNNER_KEEP", "kept");
  env.set("KYV_RUNNER_DROP", "dropped");
  const auto bin = env.root() / "bin";
  testing::write_file(bin / "kyv-runner-probe", "#!/bin/sh\necho \"probe $KYV_RUNNER_SET $KYV_RUNNER_KEEP "
                                                "[$KYV_RUNNER_DROP] $(pwd)\"\n");
  ::chmod((bin / "kyv-runner-probe").c_str(), 0755);

  SpawnOptions options;
  options.argv = {"kyv-runner-probe"};
  options.set_env("PATH", bin.string() + ":/usr/bin:/bin");
  options.set_env("KYV_RUNNER_SET", "first");
  options.set_env("KYV_RUNNER_SET", "set");
  options.remove_env("KYV_RUNNER_DROP");
  options.cwd = env.root();
  EXPECT_EQ(options.env_value("KYV_RUNNER_SET"), "set");
  EXPECT_EQ(options.env_value("KYV_RUNNER_DROP"), std::nullopt);
  auto found = run(options);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->out, "probe set kept [] " + std::filesystem::canonical(env.root()).string() + "\n");

  // Looked up on the child's PATH, not ours.
  SpawnOptions ours;
  ours.argv = {"kyv-runner-probe"};
  auto missing_here = run(ours);
  ASSERT_FALSE(missing_here);
  EXPECT_EQ(missing_here.error(), "No such file or directory");

  auto missing = run(SpawnOptions{.argv = {"/nonexistent/kyv-runner"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

TEST(ProcessRun, PipesBelongToTheirOwnChild) {
  // The second child starts while the first runs; the first child's stdout
  // must end when it exits, not when the second one does.
  SpawnOptions first = sh("echo first");
  first.in = Stream::Pipe;  // holds a stdin pipe open while the second starts
  auto a = spawn(first);
  ASSERT_TRUE(a);
  auto b = spawn(sh("sleep 30"));
  ASSERT_TRUE(b);
  std::string text;
  char buffer[64];
  auto started = std::chrono::steady_clock::now();
  while (true) {
    ssize_t got = ::read(a->stdout_pipe().get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(text, "first\n");
  EXPECT_EQ(a->wait()->code, 0);
  b->kill_group();
}

}  // namespace
}  // namespace kyv::process
