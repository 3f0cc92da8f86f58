// The chat client wired to a FakeModelServer, for the client's tests.
//
// FakeModelRoutes sends every model call to one endpoint with a fixed key and
// model, and hands out a retry policy the test may change. ChatClientTest
// registers those routes and a cancel-token store with its managed states and
// records every event the shell emits.
//
// Header only: the support library does not link the chat client, the test
// programs that include this do.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai_client/routes.h"
#include "core/managed_state.h"
#include "platform/headless_shell.h"
#include "shell_common/cancel_token_store.h"
#include "support/fake_model_server.h"

namespace kyv::testing {

class FakeModelRoutes final : public ai_client::ModelRoutes {
 public:
  std::string base;  // the server's base_url()
  std::string chat_model = "fake-model";
  std::string vision_model = "fake-vision";
  uint32_t max_tokens = 1000;
  ai_client::AiHttpRetryPolicy policy;

  Result<ai_client::ClientAndModel> get_chat_client_and_model(const ai_client::AppHandle&) override {
    return ai_client::ClientAndModel{client(), chat_model};
  }
  Result<ai_client::ClientAndModel> get_vision_client_and_model(const ai_client::AppHandle&) override {
    return ai_client::ClientAndModel{client(), vision_model};
  }
  Result<std::optional<ai_client::MemoryBackgroundRoute>> try_resolve_memory_background_chat(
      const ai_client::AppHandle&) override {
    return std::optional<ai_client::MemoryBackgroundRoute>();
  }
  uint32_t max_completion_tokens_inner(const ai_client::AppHandle&, const Json&,
                                       const std::vector<ai_client::ToolDefinition>*,
                                       ai_client::AiCapability) override {
    return max_tokens;
  }
  ai_client::AiHttpRetryPolicy ai_http_retry_policy(const ai_client::AppHandle&) override { return policy; }

 private:
  ai_client::EndpointClient client() const { return ai_client::EndpointClient{base, "sk-test", "", ""}; }
};

// Retries wait a few milliseconds, so that retry paths run fast.
class ChatClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    routes_->base = server_.base_url();
    routes_->policy.initial_backoff_ms = 5;
    routes_->policy.max_backoff_ms = 20;
    ASSERT_TRUE(states_.manage<ai_client::ModelRoutes>(routes_));
    ASSERT_TRUE(states_.manage<CancelTokenStore>(cancels_));
    shell_.subscribe([this](const platform::Event& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
    });
  }

  ai_client::AppHandle app() { return ai_client::AppHandle{&shell_, &states_}; }

  std::vector<platform::Event> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // The events other than answer and reasoning chunks; a streamed answer
  // ends in exactly one.
  std::vector<platform::Event> terminal_events() {
    std::vector<platform::Event> out;
    for (const auto& e : events())
      if (e.name != "rag-answer-chunk" && e.name != "rag-reasoning-chunk") out.push_back(e);
    return out;
  }

  FakeModelServer server_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  std::shared_ptr<FakeModelRoutes> routes_ = std::make_shared<FakeModelRoutes>();
  std::shared_ptr<CancelTokenStore> cancels_ = std::make_shared<CancelTokenStore>();

 private:
  std::mutex mu_;
  std::vector<platform::Event> events_;  // guarded by mu_
};

}  // namespace kyv::testing
