// The one way this program starts child processes.
//
// A child is started from an argument vector, never through a shell, and
// leads its own process group, so a kill reaches whatever it started in turn
// (an `npx` wrapper's server, a shell's pipeline). Every pipe end we keep is
// close-on-exec: a child started in parallel never holds another child's
// pipe, so each pipe ends when its own child exits.
//
//   process::SpawnOptions options;
//   options.argv = {"git", "status", "--short"};
//   options.cwd = repo;
//   options.set_env("LC_ALL", "C");
//   auto result = process::run(options, {.time_limit = 10s, .output_cap = 1 << 20, .cancel = token});
//   if (!result) ...                     // could not start: the system's message
//   if (result->ended != process::Ended::Exited) ...  // a limit ended it; the group was killed
//   result->status.code, result->out, result->err
//
// Long-lived children (tool servers) use `spawn` and own the `Child`.
// Errors are the system's own message ("No such file or directory").
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/files.h"
#include "core/result.h"

namespace kyv::process {

// What one standard stream of the child is connected to.
enum class Stream { Null, Pipe, Inherit };

// One change to the child's environment: set, or removed when `value` is none.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
};

struct SpawnOptions {
  // argv[0] is the program: a name without "/" is looked up on the child's
  // PATH (after the changes below); a path is used as it is.
  std::vector<std::string> argv;
  // Applied in order over this program's environment.
  std::vector<EnvChange> env;
  std::optional<std::filesystem::path> cwd;
  Stream in = Stream::Null;
  Stream out = Stream::Pipe;
  Stream err = Stream::Pipe;

  void set_env(std::string name, std::string value) { env.push_back({std::move(name), std::move(value)}); }
  void remove_env(std::string name) { env.push_back({std::move(name), std::nullopt}); }
  // The value the child will see for `name`.
  std::optional<std::string> env_value(const std::string& name) const;
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // when it exited
  std::optional<int> signal;  // when a signal ended it
  bool success() const { return code == 0; }
};

// A started child. Dropping it closes the pipes we still hold but neither
// kills nor waits for the process.
class Child {
 public:
  Child(Child&&) noexcept = default;
  Child& operator=(Child&&) noexcept = default;
  ~Child() = default;

  pid_t pid() const { return pid_; }
  // Our ends of the pipes (invalid for streams that are not pipes). Take them
  // with std::move to hand them on.
  files::Fd& stdin_pipe() { return in_; }
  files::Fd& stdout_pipe() { return out_; }
  files::Fd& stderr_pipe() { return err_; }

  // The exit, when the child has ended; never blocks. Once collected the
  // status is remembered.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends.
  Result<ExitStatus> wait();
  // SIGKILL to the child's whole process group, then reaps the child.
  // Failures (already gone) are ignored.
  void kill_group();
  // SIGKILL to the group without reaping (to kill many at once, then reap
  // each with try_wait or wait).
  void signal_kill_group();

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  Child() = default;

  pid_t pid_ = -1;
  files::Fd in_{-1}, out_{-1}, err_{-1};
  std::optional<ExitStatus> status_;
};

Result<Child> spawn(const SpawnOptions& options);

// What ended a `run`.
enum class Ended { Exited, TimeLimit, OutputCap, Cancelled };

struct RunOptions {
  std::optional<std::chrono::milliseconds> time_limit;
  // Most bytes kept of each output; more ends the run.
  std::optional<std::size_t> output_cap;
  std::optional<CancelToken> cancel;
};

struct RunResult {
  ExitStatus status;
  std::string out;  // standard output, when piped
  std::string err;  // standard error, when piped
  Ended ended = Ended::Exited;
};

// Runs to completion with empty input, draining both outputs while waiting.
// A limit (time, output, cancel) kills and reaps the whole group and says so
// in `ended`. Fails only when the child cannot be started or waited for.
Result<RunResult> run(SpawnOptions options, const RunOptions& limits = {});

}  // namespace kyv::process
