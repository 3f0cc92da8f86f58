// A fresh data directory with an initialised application database, for the
// tests that load and store the AI configuration.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ai_config/document.h"
#include "ai_config/store.h"
#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "doc_store/settings.h"
#include "doc_store/startup.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::ai_config::testing {

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : shell_(env_.root() / "shell-data") {
    (void)states_.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>());
    app_ = AppHandle{&shell_, &states_};
  }
  void SetUp() override {
    auto r = doc_store::init_app_data(app_);
    ASSERT_TRUE(r) << r.error();
  }

  void store_setting(const std::string& key, const std::string& value) {
    auto r = doc_store::config_set(app_, key, value);
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<std::string> stored_setting(const std::string& key) {
    auto r = doc_store::get_ai_config(app_, key);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::nullopt;
  }
  void store_config(const AiDefaults& config) { store_setting(kAiConfigKey, ai_config_to_text(config)); }

  kyv::testing::TempEnv env_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  AppHandle app_;
};

// A valid document with one OpenAI-compatible connection "main" at `base`
// serving chat, embedding and vision.
inline AiDefaults one_endpoint_config(const std::string& base, const std::string& key = "sk-test-key-123456") {
  AiDefaults c;
  c.endpoints.push_back(AiEndpoint{"main", "Main", "openai_compatible", base, key, true});
  c.routing.chat = AiRouteConfig{"main", "chat-model", std::nullopt, std::nullopt};
  c.routing.embedding = AiRouteConfig{"main", "embed-model", std::nullopt, std::nullopt};
  c.routing.vision = AiRouteConfig{"main", "vision-model", std::nullopt, std::nullopt};
  return c;
}

}  // namespace kyv::ai_config::testing
