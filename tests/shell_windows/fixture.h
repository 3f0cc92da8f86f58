// A headless shell with the window states, the router with this module's
// commands, and a recorder of every emitted event.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "commands/router.h"
#include "platform/headless_shell.h"
#include "shell_windows/active_editor.h"
#include "shell_windows/commands.h"
#include "shell_windows/doc_window.h"
#include "shell_windows/pending.h"
#include "support/temp_env.h"

namespace kyv::shell_windows::testing_support {

class ShellFixture : public ::testing::Test {
 protected:
  ShellFixture() : shell(env.root() / "platform-data") {
    for (auto manage : {+[](ManagedStates& s) { (void)s.manage(std::make_shared<PendingOpenFileState>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<PendingKxserverInviteState>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<ActiveEditorState>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<DocWindowPayloads>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<RagWindowSessionIds>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<ChannelWindowInitialPayloads>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<DeskAuxWindowPayloads>()); },
                        +[](ManagedStates& s) { (void)s.manage(std::make_shared<DeskAuxWindowBuilds>()); }}) {
      manage(states);
    }
    register_commands(router);
    shell.set_window_event_callback([this](const platform::WindowEvent& e) { handle_window_event(shell, states, e); });
    subscription = shell.subscribe([this](const platform::Event& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    });
  }
  ~ShellFixture() override { shell.unsubscribe(subscription); }

  commands::Answer invoke(const std::string& command, Json payload = Json::object(),
                          const std::string& window = "main") {
    commands::Call call;
    call.command = command;
    call.payload = std::move(payload);
    call.window = window;
    return router.invoke_here(std::move(call));
  }

  // (name, payload) of the events so far; the record is emptied.
  std::vector<std::pair<std::string, Json>> take_events() {
    std::lock_guard lock(mu);
    std::vector<std::pair<std::string, Json>> out;
    for (auto& e : events) out.emplace_back(e.name, e.payload);
    events.clear();
    return out;
  }

  // Waits (bounded) for a condition that background work makes true.
  template <class Pred>
  bool eventually(Pred pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return pred();
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell;
  ManagedStates states;
  commands::Router router{&shell, &states};
  std::mutex mu;
  std::vector<platform::Event> events;
  uint64_t subscription = 0;
};

}  // namespace kyv::shell_windows::testing_support
