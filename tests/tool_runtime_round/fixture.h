// An application with a fake chat endpoint, a cancel store and the loopback
// IPC transport, for the tests that go through the model or the front end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "agent/compress_context.h"
#include "ai_client/routes.h"
#include "app/ipc_transport.h"
#include "commands/router.h"
#include "core/http.h"
#include "http_api/server.h"
#include "platform/headless_shell.h"
#include "shell_common/cancel_token_store.h"
#include "shell_common/commands.h"
#include "support/fake_model_server.h"
#include "support/temp_env.h"

namespace kyv::tool_runtime_round_testing {

class FakeRoutes final : public ai_client::ModelRoutes {
 public:
  explicit FakeRoutes(std::string base) : base_(std::move(base)) {}
  Result<ai_client::ClientAndModel> get_chat_client_and_model(const ai_client::AppHandle&) override {
    return ai_client::ClientAndModel{ai_client::EndpointClient{base_, "sk-test", "", ""}, "fake-model"};
  }
  Result<ai_client::ClientAndModel> get_vision_client_and_model(const ai_client::AppHandle& app) override {
    return get_chat_client_and_model(app);
  }
  Result<std::optional<ai_client::MemoryBackgroundRoute>> try_resolve_memory_background_chat(
      const ai_client::AppHandle&) override {
    return std::optional<ai_client::MemoryBackgroundRoute>();
  }
  uint32_t max_completion_tokens_inner(const ai_client::AppHandle&, const Json&,
                                       const std::vector<ai_client::ToolDefinition>*, ai_client::AiCapability) override {
    return 512;
  }
  ai_client::AiHttpRetryPolicy ai_http_retry_policy(const ai_client::AppHandle&) override {
    ai_client::AiHttpRetryPolicy policy;
    policy.initial_backoff_ms = 5;
    policy.max_backoff_ms = 10;
    return policy;
  }

 private:
  std::string base_;
};

class AppFixture : public ::testing::Test {
 protected:
  AppFixture() : shell_(env_.root() / "shell-data") {
    (void)states_.manage<ai_client::ModelRoutes>(std::make_shared<FakeRoutes>(server_.base_url()));
    (void)states_.manage<CancelTokenStore>(cancel_store_);
  }

  doc_store::AppHandle app() { return doc_store::AppHandle{&shell_, &states_}; }

  // Starts the IPC transport with the commands under test.
  void start_ipc() {
    agent::register_compress_context_command(router_);
    shell_common::register_commands(router_);
    ipc_ = std::make_unique<app::IpcTransport>(router_, shell_, token_);
    auto port = http_.bind(0);
    ASSERT_TRUE(port) << port.error();
    port_ = *port;
    ipc_->install(http_);
    ASSERT_TRUE(http_.start());
  }

  // The IPC answer body: {"ok": bool, "value" | "error": ...}.
  Json invoke(const std::string& command, const std::string& body) {
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/ipc/invoke/{}", port_, command);
    request.headers = {{"Authorization", "Bearer " + token_}, {"Content-Type", "application/json"}};
    request.body = body;
    request.overall_timeout = std::chrono::seconds(30);
    auto response = http::send(request);
    EXPECT_TRUE(response) << (response ? "" : response.error());
    return response ? Json::parse(response->body) : Json();
  }

  kyv::testing::TempEnv env_;
  kyv::testing::FakeModelServer server_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  std::shared_ptr<CancelTokenStore> cancel_store_ = std::make_shared<CancelTokenStore>();
  commands::Router router_{&shell_, &states_};
  http_api::HttpServer http_;
  std::unique_ptr<app::IpcTransport> ipc_;
  std::string token_ = std::string(64, 'k');
  uint16_t port_ = 0;
};

}  // namespace kyv::tool_runtime_round_testing
