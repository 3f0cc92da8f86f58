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

class Router {
 public:
  Router(platform::Shell* shell, ManagedStates* states);
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Installs the handler of one command of the table. A name outside the
  // table is a programming error (aborts with a message).
  void set_handler(std::string_view name, Handler handler);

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
