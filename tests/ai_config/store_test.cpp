#include "ai_config/store.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ai_config/normalize.h"
#include "fixture.h"

namespace kyv::ai_config {
namespace {

using testing::ConfigTest;
using testing::one_endpoint_config;

class StoreTest : public ConfigTest {};

TEST_F(StoreTest, FreshInstallationMigratesOnceFromDefaults) {
  auto doc = ensure_ai_config_initialized(app_);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->endpoints.size(), 2u);
  EXPECT_EQ(doc->endpoints[0], (AiEndpoint{"default", "默认连接", "openai_compatible",
                                           std::string(kDefaultEndpointBaseUrl), "", true}));
  EXPECT_EQ(doc->endpoints[1].id, "builtin-local");
  EXPECT_EQ(doc->routing.chat, (AiRouteConfig{"default", "chat:latest", 500, std::nullopt}));
  EXPECT_EQ(doc->routing.embedding, (AiRouteConfig{"default", "embedding:latest", std::nullopt, std::nullopt}));
  EXPECT_EQ(doc->routing.vision.model, "chat:latest");
  EXPECT_EQ(doc->routing.stt, (AiSttRouteConfig{"default", "whisper", std::nullopt}));
  EXPECT_EQ(doc->routing.tts, (AiTtsRouteConfig{"default", "tts-1-hd", "zh-CN-XiaoyiNeural", "mp3"}));
  EXPECT_EQ(doc->routing.memory, AiMemoryRouteConfig{});
  EXPECT_EQ(stored_setting(kAiConfigKey), ai_config_to_text(*doc));

  // Once stored, later legacy settings are not read again.
  store_setting("model", "other");
  auto again = ensure_ai_config_initialized(app_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *doc);
}

TEST_F(StoreTest, LegacySettingsAreMigratedAndKept) {
  store_setting("base_url", fmt::format("{}/", kLegacyDefaultEndpointBaseUrl));
  store_setting("api_key", "   ");
  store_setting("model", " qwen ");
  store_setting("embedding_model", "bge");
  auto doc = ensure_ai_config_initialized(app_);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->endpoints[0].base_url, kDefaultEndpointBaseUrl);
  EXPECT_EQ(doc->endpoints[0].api_key, kDefaultEndpointApiKey);
  EXPECT_EQ(doc->routing.chat.model, "qwen");
  EXPECT_EQ(doc->routing.vision.model, "qwen");
  EXPECT_EQ(doc->routing.embedding.model, "bge");
  EXPECT_EQ(stored_setting("model"), " qwen ");
}

TEST_F(StoreTest, LegacyBaseWithoutSchemeFailsAndStoresNothing) {
  store_setting("base_url", "example.com");
  auto doc = ensure_ai_config_initialized(app_);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "AI 连接 默认连接 的 Base URL 必须以 http:// 或 https:// 开头");
  EXPECT_EQ(stored_setting(kAiConfigKey), std::nullopt);
}

TEST_F(StoreTest, StoredLegacyLocationIsWrittenBackButOtherTidyingIsNot) {
  AiDefaults legacy = one_endpoint_config("http://a");
  legacy.endpoints.push_back(
      AiEndpoint{"old", "Old", "openai_compatible", std::string(kLegacyDefaultEndpointBaseUrl), "", true});
  store_config(legacy);
  auto doc = ensure_ai_config_initialized(app_);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->endpoints[1].base_url, kDefaultEndpointBaseUrl);
  EXPECT_EQ(stored_setting(kAiConfigKey), ai_config_to_text(*doc));

  AiDefaults padded = one_endpoint_config("http://a");
  padded.endpoints[0].id = " main ";
  store_config(padded);
  auto tidy = ensure_ai_config_initialized(app_);
  ASSERT_TRUE(tidy) << tidy.error();
  EXPECT_EQ(tidy->endpoints[0].id, "main");
  EXPECT_EQ(stored_setting(kAiConfigKey), ai_config_to_text(padded));
}

TEST_F(StoreTest, BrokenStoredTextIsReportedAndRetryPolicyFallsBack) {
  store_setting(kAiConfigKey, "{not json");
  auto doc = ensure_ai_config_initialized(app_);
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().starts_with("AI 配置解析失败: ")) << doc.error();
  EXPECT_EQ(ai_http_retry_policy(app_), AiHttpRetryPolicy{});
  EXPECT_EQ(stored_setting(kAiConfigKey), "{not json");
}

TEST_F(StoreTest, RetryPolicyInForce) {
  struct Case {
    uint32_t stored, in_force, in_document;
  };
  for (auto c : {Case{0, 3, 0}, Case{25, 20, 20}, Case{7, 7, 7}}) {
    AiDefaults doc = one_endpoint_config("http://a");
    doc.http_retry.max_retries = c.stored;
    store_config(doc);
    EXPECT_EQ(ai_http_retry_policy(app_).max_retries, c.in_force) << c.stored;
    EXPECT_EQ(ensure_ai_config_initialized(app_)->http_retry.max_retries, c.in_document);
  }
}

TEST_F(StoreTest, RejectedSetKeepsTheStoredDocument) {
  AiDefaults good = one_endpoint_config("http://a");
  ASSERT_TRUE(ai_config_set(app_, good));
  const auto before = stored_setting(kAiConfigKey);

  AiDefaults bad = good;
  bad.endpoints[0].enabled = false;
  auto r = ai_config_set(app_, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "聊天 路由引用了已禁用的连接: Main");
  EXPECT_EQ(stored_setting(kAiConfigKey), before);
}

TEST_F(StoreTest, DefaultsAreNotNormalisedAndNotStored) {
  AiDefaults d = default_ai_config();
  ASSERT_EQ(d.endpoints.size(), 1u);
  EXPECT_EQ(d.endpoints[0].id, "chat");
  EXPECT_EQ(d.routing.vision.model, "vision:latest");
  EXPECT_EQ(d.routing.tts.model, "tts-1-hd");
  EXPECT_TRUE(normalize_ai_config(d));
}

TEST_F(StoreTest, LegacyContextWindowSetting) {
  EXPECT_EQ(legacy_context_window_k_value(app_), 500u);
  struct Case {
    const char* stored;
    uint32_t value;
  };
  const Case cases[] = {{"+64", 64},  {" 0 ", 32}, {"99999", 2048}, {"-1", 500},
                        {"+", 500},   {"abc", 500}, {"  ", 500},    {"99999999999999999999999", 500}};
  for (const auto& c : cases) {
    store_setting("context_window_k", c.stored);
    EXPECT_EQ(legacy_context_window_k_value(app_), c.value) << c.stored;
  }
}

TEST(ApiKeyMask, MaskForms) {
  EXPECT_EQ(mask_api_key(""), "");
  EXPECT_EQ(mask_api_key("short"), "••••");
  EXPECT_EQ(mask_api_key("sk-12345678"), "••••5678");
  EXPECT_EQ(mask_api_key("密钥密钥密钥一二三四"), "••••一二三四");
  EXPECT_TRUE(is_masked_api_key("••••5678"));
  EXPECT_TRUE(is_masked_api_key("••••"));
  EXPECT_FALSE(is_masked_api_key("sk-12345678"));
  EXPECT_FALSE(is_masked_api_key("••••123456789"));
}

TEST(ApiKeyMask, SettingValueOfTheConfigurationIsMasked) {
  std::string text = ai_config_to_text(one_endpoint_config("http://a", "sk-secret-abcd"));
  auto shown = masked_setting_value(kAiConfigKey, text);
  ASSERT_TRUE(shown && *shown);
  EXPECT_EQ((*shown)->find("sk-secret"), std::string::npos);
  EXPECT_NE((*shown)->find(R"("apiKey":"••••abcd")"), std::string::npos);
  EXPECT_EQ(*masked_setting_value("other", text), text);
  EXPECT_EQ(*masked_setting_value(kAiConfigKey, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace kyv::ai_config
