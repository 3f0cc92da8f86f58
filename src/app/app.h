// The application: its shell, managed states, command router, loopback
// server and IPC transport, and `run`, the whole life of the process.
#pragma once

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/log.h"
#include "core/managed_state.h"
#include "http_api/server.h"

namespace kyv::platform {
class HeadlessShell;
}
namespace kyv::commands {
class Router;
}

namespace kyv::app {

class IpcTransport;

struct App {
  explicit App(platform::HeadlessShell& shell, std::vector<std::string> args = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::HeadlessShell& shell;
  const std::vector<std::string> args;  // command line without the program path
  ManagedStates states;
  std::unique_ptr<commands::Router> router;
  http_api::HttpServer http;
  std::unique_ptr<IpcTransport> ipc;
  std::optional<std::filesystem::path> ipc_session_file;  // written at start, removed at exit
  std::shared_ptr<void> single_instance;  // the listening end, while this is the first instance
};

namespace detail {
[[noreturn]] void already_managed(const char* mangled_type);
}

// Registers a managed state; a second registration of the same type is a
// programming error that ends the process.
template <class T>
void manage_state(App& app, std::shared_ptr<T> value) {
  if (!app.states.manage(std::move(value))) detail::already_managed(typeid(T).name());
}

// Document paths among the command-line arguments: each trimmed, leading
// "file://" repetitions removed, kept when its extension (after the last ".",
// or the whole text without one) is md, markdown or txt in any case.
// kyveditor:// links are never paths: they go to the deep-link handler.
std::vector<std::string> command_line_document_paths(const std::vector<std::string>& args);

// The shell's own commands: exit_app, host_http_bootstrap, the online
// library session commands and the shell helpers' commands (request
// cancellation, answer-style presets).
void register_shell_commands(commands::Router& router);

// Every managed state start-up registers (the shell's own and those of the
// subsystems), before any hook, command or route can reach them.
void register_states(App& app);

// The command router of the running program: the shell's commands and those
// of every built subsystem; commands nobody handles keep answering that they
// are not available.
void build_router(App& app);

// Brings the application up in its fixed order (states, router, setup hook,
// start-up task), serves until an exit is requested, shuts down and returns
// the exit code.
int run(std::vector<std::string> args);

// Asks the running application (or the one about to run) to exit with 0.
// Safe from any thread.
void request_exit_from_signal();

}  // namespace kyv::app
