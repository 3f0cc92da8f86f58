// An application with a fake chat endpoint, a cancel store and the loopback
// IPC transport, for the tests that go through the model or the front end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "agent/compress_context.h"
#include "ai_client/routes.h"
#include "commands/router.h"
#include "platform/headless_shell.h"
#include "shell_common/cancel_token_store.h"
#include "shell_common/commands.h"
#include "support/chat_client_fixture.h"
#include "support/fake_model_server.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::tool_runtime_round_testing {

// Every model call goes to the fake endpoint's chat model; retries wait a few
// milliseconds.
inline std::shared_ptr<kyv::testing::FakeModelRoutes> fake_routes(std::string base) {
  auto routes = std::make_shared<kyv::testing::FakeModelRoutes>();
  routes->base = std::move(base);
  routes->vision_model = routes->chat_model;
  routes->max_tokens = 512;
  routes->policy.initial_backoff_ms = 5;
  routes->policy.max_backoff_ms = 10;
  return routes;
}

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : shell_(env_.root() / "shell-data") {
    (void)states_.manage<ai_client::ModelRoutes>(fake_routes(server_.base_url()));
    (void)states_.manage<CancelTokenStore>(cancel_store_);
  }

  doc_store::AppHandle app() { return doc_store::AppHandle{&shell_, &states_}; }

  // Starts the IPC transport with the commands under test.
  void start_ipc() {
    agent::register_compress_context_command(router_);
    shell_common::register_commands(router_);
    auto started = loopback_.start();
    ASSERT_TRUE(started) << started.error();
  }

  // The IPC answer body: {"ok": bool, "value" | "error": ...}.
  Json invoke(const std::string& command, const std::string& body) {
    return loopback_.answer(command, body, std::chrono::seconds(30));
  }

  kyv::testing::TempEnv env_;
  kyv::testing::FakeModelServer server_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  std::shared_ptr<CancelTokenStore> cancel_store_ = std::make_shared<CancelTokenStore>();
  commands::Router router_{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback_{router_, shell_, std::string(64, 'k')};
};

}  // namespace kyv::tool_runtime_round_testing
