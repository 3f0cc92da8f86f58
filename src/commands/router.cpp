#include "commands/router.h"

#include <cstdlib>
#include <exception>
#include <mutex>
#include <shared_mutex>

#include "commands/command_table.h"
#include "commands/frame.h"
#include "core/log.h"
#include "core/runtime.h"

namespace kyv::commands {

namespace {

size_t index_of(const CommandSpec* spec) { return size_t(spec - command_table().data()); }

Answer reject(std::string text) { return Answer{false, Json(std::move(text))}; }

// A command without a handler still reads its arguments, so its argument
// errors are the ones its handler will give.
Result<Json> placeholder(const CommandSpec& spec, const Call& call) {
  KYV_TRY_VOID(check_args(spec, call));
  return fail(not_available_text(spec.name));
}

// The value goes out as JSON text; one that cannot be written (invalid UTF-8
// in a string) rejects the call with the writer's message instead.
Answer answer_of(Result<Json> result) {
  if (!result) return reject(std::move(result).error());
  try {
    (void)result->dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return reject(std::string("JSON error: ") + e.what());
  }
  return Answer{true, std::move(*result)};
}

// Shared with the jobs in flight, so a call still queued when the router goes
// away finds what it needs.
struct RouterState {
  platform::Shell* shell;
  ManagedStates* states;
  mutable std::shared_mutex mu;
  std::vector<Handler> handlers;  // by table index; guarded by mu
  std::vector<RunsOn> placement;  // by table index; guarded by mu

  Handler handler_of(const CommandSpec& spec) const {
    std::shared_lock lock(mu);
    return handlers[index_of(&spec)];
  }

  bool on_task_pool(const CommandSpec& spec) const {
    if (spec.mode == Mode::Async) return true;
    std::shared_lock lock(mu);
    return placement[index_of(&spec)] == RunsOn::TaskPool;
  }

  Answer run(const CommandSpec& spec, Call& call) const {
    Handler handler = handler_of(spec);
    try {
      if (!handler) return answer_of(placeholder(spec, call));
      return answer_of(handler(call));
    } catch (const std::exception& e) {
      // A handler must fail through its Result; an escaping exception still
      // gets its one answer instead of leaving the front end waiting.
      log::linef("commands", "{} threw: {}", spec.name, e.what());
      return reject(e.what());
    } catch (...) {
      log::linef("commands", "{} threw an unknown exception", spec.name);
      return reject(fmt::format("command {} failed", spec.name));
    }
  }

  void fill(Call& call) const {
    if (call.shell == nullptr) call.shell = shell;
    if (call.states == nullptr) call.states = states;
  }
};

}  // namespace

struct Router::Impl {
  std::shared_ptr<RouterState> state = std::make_shared<RouterState>();
};

Router::Router(platform::Shell* shell, ManagedStates* states) : impl_(std::make_unique<Impl>()) {
  impl_->state->shell = shell;
  impl_->state->states = states;
  impl_->state->handlers.resize(command_table().size());
  impl_->state->placement.resize(command_table().size(), RunsOn::MainExecutor);
}

Router::~Router() = default;

void Router::set_handler(std::string_view name, Handler handler, RunsOn runs_on) {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) {
    log::linef("commands", "set_handler: `{}` is not a command of the table", name);
    std::abort();
  }
  std::unique_lock lock(impl_->state->mu);
  impl_->state->handlers[index_of(spec)] = std::move(handler);
  impl_->state->placement[index_of(spec)] = runs_on;
}

bool Router::has_command(std::string_view name) const { return find_command(name) != nullptr; }

bool Router::has_handler(std::string_view name) const {
  const CommandSpec* spec = find_command(name);
  if (spec == nullptr) return false;
  std::shared_lock lock(impl_->state->mu);
  return static_cast<bool>(impl_->state->handlers[index_of(spec)]);
}

std::vector<std::string> Router::unavailable_commands() const {
  std::vector<std::string> names;
  std::shared_lock lock(impl_->state->mu);
  for (const CommandSpec& spec : command_table()) {
    if (!impl_->state->handlers[index_of(&spec)]) names.emplace_back(spec.name);
  }
  return names;
}

void Router::dispatch(Call call, std::function<void(Answer)> done) {
  impl_->state->fill(call);
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) {
    done(reject(not_found_text(call.command)));
    return;
  }
  auto job = [state = impl_->state, spec, call = std::move(call), done = std::move(done)]() mutable {
    done(state->run(*spec, call));
  };
  if (impl_->state->on_task_pool(*spec)) {
    rt::spawn(std::move(job));
  } else {
    rt::main_executor().post(std::move(job));
  }
}

Answer Router::invoke_here(Call call) {
  impl_->state->fill(call);
  const CommandSpec* spec = find_command(call.command);
  if (spec == nullptr) return reject(not_found_text(call.command));
  return impl_->state->run(*spec, call);
}

}  // namespace kyv::commands
