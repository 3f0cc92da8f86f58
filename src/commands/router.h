// The command router: matches a command name against the generated table,
// runs its handler (synchronous commands one at a time on the main executor,
// asynchronous ones on the task pool) and answers exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.h"

namespace kyv::commands {

// Where a synchronous command runs. By default it takes its turn on the main
// executor, one command at a time in arrival order. A synchronous command that
// can wait on the network or on a long conversion, and whose answer nothing
// orders against other commands, is marked to run on the task pool instead so
// it never stalls the others:
//
//   router.set_handler("skill_download", handler, RunsOn::TaskPool);
//
// Asynchronous commands always run on the task pool; the mark changes nothing
// for them.
enum class RunsOn { MainExecutor, TaskPool };

class Router {
 public:
  Router(platform::Shell* shell, ManagedStates* states);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Installs the handler of one command of the table. A name outside the
  // table is a programming error (aborts with a message). `runs_on` places a
  // synchronous command (see RunsOn above).
  void set_handler(std::string_view name, Handler handler,
                   RunsOn runs_on = RunsOn::MainExecutor);

  bool has_command(std::string_view name) const;
  bool has_handler(std::string_view name) const;
  // Names of the table that still have no handler ("not available in this build").
  std::vector<std::string> unavailable_commands() const;

  // Answers the call exactly once through `done`, from whichever thread ends
  // it. Fills the call's shell and states when they are null. An unknown name
  // is answered with "Command {} not found".
  void dispatch(Call call, std::function<void(Answer)> done);

  // Runs the call on the calling thread and returns the answer (tests, and
  // callers already on the right thread).
  Answer invoke_here(Call call);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyv::commands
