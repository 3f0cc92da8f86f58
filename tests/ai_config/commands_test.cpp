#include "ai_config/commands.h"
#include "ai_config/routes.h"

#include <gtest/gtest.h>

#include "commands/router.h"
#include "doc_store/commands.h"
#include "doc_store/hooks.h"
#include "doc_store/settings.h"
#include "fixture.h"
#include "support/fake_model_server.h"

namespace kyv::ai_config {
namespace {

using kyv::testing::FakeModelServer;
using kyv::testing::kModelsRoute;
using testing::ConfigTest;
using testing::one_endpoint_config;

class CommandsTest : public ConfigTest {
 protected:
  CommandsTest() : router_(&shell_, &states_) { register_commands(router_); }

  commands::Answer call(const std::string& name, Json payload = Json::object()) {
    commands::Call c;
    c.command = name;
    c.payload = std::move(payload);
    return router_.invoke_here(std::move(c));
  }
  // The rejection text, or "" when the call succeeded.
  std::string rejection(const commands::Answer& a) { return a.ok ? "" : a.value.get<std::string>(); }

  commands::Router router_;
};

TEST_F(CommandsTest, FreshInstallationAnswersTheDefaultDocument) {
  auto a = call("ai_config_get");
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value["endpoints"][0]["baseUrl"], kDefaultEndpointBaseUrl);
  EXPECT_EQ(a.value["endpoints"][0]["apiKey"], "");
  EXPECT_EQ(a.value["endpoints"][1]["id"], "builtin-local");
  EXPECT_TRUE(stored_setting(kAiConfigKey));

  auto defaults = call("ai_defaults_get");
  ASSERT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.value["endpoints"].size(), 1u);
  EXPECT_EQ(defaults.value["endpoints"][0]["id"], "chat");
}

TEST_F(CommandsTest, SetRejectsWithTheFirstFailingCheckAndStoresNothing) {
  ASSERT_TRUE(call("ai_config_get").ok);
  const auto before = stored_setting(kAiConfigKey);
  AiDefaults bad = one_endpoint_config("http://a");
  bad.endpoints.push_back(bad.endpoints[0]);
  auto a = call("ai_config_set", {{"config", ai_config_to_json(bad)}});
  EXPECT_EQ(rejection(a), "AI 连接 id 重复: main");
  EXPECT_EQ(stored_setting(kAiConfigKey), before);

  Json unreadable = ai_config_to_json(one_endpoint_config("http://a"));
  unreadable["routing"]["chat"].erase("model");
  auto b = call("ai_config_set", {{"config", unreadable}});
  EXPECT_EQ(rejection(b), "invalid args `config` for command `ai_config_set`: missing field `model`");
}

TEST_F(CommandsTest, ValidDocumentRoundTripsWithMaskedKeys) {
  AiDefaults doc = one_endpoint_config(" http://a/v1/ ", "sk-secret-key-WXYZ");
  auto set = call("ai_config_set", {{"config", ai_config_to_json(doc)}});
  ASSERT_TRUE(set.ok) << set.value.dump();
  EXPECT_EQ(set.value["endpoints"][0]["apiKey"], "••••WXYZ");
  EXPECT_EQ(set.value["endpoints"][0]["baseUrl"], "http://a/v1");
  auto get = call("ai_config_get");
  ASSERT_TRUE(get.ok);
  EXPECT_EQ(get.value, set.value);
  EXPECT_EQ(get.value.dump().find("secret"), std::string::npos);
  EXPECT_EQ(ensure_ai_config_initialized(app_)->endpoints[0].api_key, "sk-secret-key-WXYZ");

  // Sending the masked answer back keeps the stored key.
  Json again = get.value;
  again["routing"]["chat"]["model"] = "other";
  ASSERT_TRUE(call("ai_config_set", {{"config", again}}).ok);
  auto stored = ensure_ai_config_initialized(app_);
  EXPECT_EQ(stored->endpoints[0].api_key, "sk-secret-key-WXYZ");
  EXPECT_EQ(stored->routing.chat.model, "other");

  // With a new address the masked value is no key: refused, nothing stored.
  const auto before = stored_setting(kAiConfigKey);
  Json moved = get.value;
  moved["endpoints"][0]["baseUrl"] = "http://elsewhere/v1";
  auto refused = call("ai_config_set", {{"config", moved}});
  EXPECT_EQ(rejection(refused), "AI 连接 Main 的 API Key 已隐藏，连接地址变更后请重新填写");
  EXPECT_EQ(stored_setting(kAiConfigKey), before);
}

TEST_F(CommandsTest, ListModelsUsesTheStoredKeyForAMaskedOne) {
  FakeModelServer server;
  store_config(one_endpoint_config(server.base_url(), "sk-listing-key-0001"));
  auto a = call("ai_list_models", {{"baseUrl", server.base_url() + "/"}, {"apiKey", "••••0001"}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  EXPECT_EQ(a.value, Json::array({"fake-embedding", "fake-model"}));
  EXPECT_EQ(server.requests(kModelsRoute).back().header("authorization"), "Bearer sk-listing-key-0001");

  auto other = call("ai_list_models", {{"baseUrl", "http://127.0.0.1:1/v1"}, {"apiKey", "••••0001"}});
  EXPECT_EQ(rejection(other), "API Key 已隐藏，请重新填写");
}

// The generic settings commands reach "ai.config" too: they must mask its
// keys on the way out and never store a masked key on the way in.
class SettingsCommandsTest : public CommandsTest {
 protected:
  SettingsCommandsTest() {
    doc_store::register_commands(router_);
    ManagedStates startup_states;  // start-up installs the settings hooks here
    EXPECT_TRUE(install_model_routes(startup_states));
  }
  ~SettingsCommandsTest() override {
    doc_store::update_hooks([](doc_store::Hooks& h) {
      h.display_setting_value = nullptr;
      h.prepare_setting_value = nullptr;
    });
  }
  commands::Answer get(const std::string& key) { return call("config_get", {{"key", key}}); }
  commands::Answer set(const std::string& key, const std::string& value) {
    return call("config_set", {{"key", key}, {"value", value}});
  }
};

TEST_F(SettingsCommandsTest, AiConfigIsShownMaskedAndAMaskedKeyNeverOverwritesTheStoredOne) {
  Json stored_doc = ai_config_to_json(one_endpoint_config("http://a/v1", "sk-secret-key-WXYZ"));
  stored_doc["extra"] = Json{{"apiKey", "tok-other-secret-9876"}};
  store_setting(kAiConfigKey, stored_doc.dump());

  auto shown = get(kAiConfigKey);
  ASSERT_TRUE(shown.ok) << shown.value.dump();
  std::string text = shown.value.get<std::string>();
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  Json doc = Json::parse(text);
  EXPECT_EQ(doc["endpoints"][0]["apiKey"], "••••WXYZ");
  EXPECT_EQ(doc["extra"]["apiKey"], "••••9876");
  // Internal readers still get the real document.
  EXPECT_NE(stored_setting(kAiConfigKey)->find("sk-secret-key-WXYZ"), std::string::npos);

  // The masked document sent back with a change keeps both stored keys.
  doc["routing"]["chat"]["model"] = "other";
  auto saved = set(kAiConfigKey, doc.dump());
  ASSERT_TRUE(saved.ok) << saved.value.dump();
  Json stored = Json::parse(*stored_setting(kAiConfigKey));
  EXPECT_EQ(stored["endpoints"][0]["apiKey"], "sk-secret-key-WXYZ");
  EXPECT_EQ(stored["extra"]["apiKey"], "tok-other-secret-9876");
  EXPECT_EQ(stored["routing"]["chat"]["model"], "other");

  // A masked key that stands for nothing stored is refused; nothing changes.
  const auto before = stored_setting(kAiConfigKey);
  Json moved = doc;
  moved["endpoints"][0]["baseUrl"] = "http://elsewhere/v1";
  EXPECT_EQ(rejection(set(kAiConfigKey, moved.dump())), "AI 连接 Main 的 API Key 已隐藏，连接地址变更后请重新填写");
  Json guessed = doc;
  guessed["extra"]["apiKey"] = "••••0000";
  EXPECT_EQ(rejection(set(kAiConfigKey, guessed.dump())), "API Key 已隐藏，请重新填写");
  EXPECT_EQ(stored_setting(kAiConfigKey), before);

  // A real key sent in full is stored as sent.
  Json fresh = doc;
  fresh["endpoints"][0]["apiKey"] = "sk-new-key-ABCD";
  fresh["extra"]["apiKey"] = "tok-new";
  ASSERT_TRUE(set(kAiConfigKey, fresh.dump()).ok);
  stored = Json::parse(*stored_setting(kAiConfigKey));
  EXPECT_EQ(stored["endpoints"][0]["apiKey"], "sk-new-key-ABCD");
  EXPECT_EQ(stored["extra"]["apiKey"], "tok-new");
}

TEST_F(SettingsCommandsTest, AiConfigThatIsNotAJsonObjectIsNeitherStoredNorShown) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"endpoints":[{"apiKey":"sk-broken-secret")", "AI 配置解析失败: "},
      {"sk-plain-secret", "AI 配置解析失败: "},
      {R"(["sk-array-secret"])", "AI 配置解析失败: "},
  };
  for (const auto& c : cases) {
    const auto before = stored_setting(kAiConfigKey);
    auto refused = set(kAiConfigKey, c.text);
    EXPECT_TRUE(rejection(refused).starts_with(c.error)) << c.text << ": " << refused.value.dump();
    EXPECT_EQ(stored_setting(kAiConfigKey), before) << c.text;

    // Stored by some other way: reading it through the settings answers the
    // same error, never the text with its key.
    store_setting(kAiConfigKey, c.text);
    auto shown = get(kAiConfigKey);
    EXPECT_FALSE(shown.ok) << c.text;
    EXPECT_TRUE(rejection(shown).starts_with(c.error)) << c.text;
    EXPECT_EQ(shown.value.dump().find("secret"), std::string::npos) << shown.value.dump();
  }
}

TEST_F(SettingsCommandsTest, OtherKeysPassUnchanged) {
  const std::string value = R"({"apiKey":"••••WXYZ","x":1})";
  ASSERT_TRUE(set("other.setting", value).ok);
  EXPECT_EQ(stored_setting("other.setting"), value);
  EXPECT_EQ(get("other.setting").value, value);
  EXPECT_EQ(get("missing.setting").value, Json(nullptr));
}

TEST_F(CommandsTest, PaidModelCommandsAgree) {
  for (const char* name : {"query_paid_models", "ai_list_paid_models"})
    EXPECT_EQ(rejection(call(name, {{"serviceUrl", " "}, {"token", " "}})), "API Token 不能为空") << name;
}

}  // namespace
}  // namespace kyv::ai_config
