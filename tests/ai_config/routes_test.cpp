#include "ai_config/routes.h"

#include <gtest/gtest.h>

#include "ai_client/tool_round_settings.h"

#include "ai_config/limits.h"
#include "fixture.h"

namespace kyv::ai_config {
namespace {

using testing::ConfigTest;
using testing::one_endpoint_config;

TEST(BuildClient, BaseUrlRules) {
  struct Case {
    std::string base;
    std::string result;  // final base URL, or the error
    bool ok;
  };
  const Case cases[] = {
      {"  http://h:1/v1///  ", "http://h:1/v1", true},
      {"https://h", "https://h/v1", true},
      {"http://h/api/v1", "http://h/api/v1", true},
      {"http://h/V1", "http://h/V1/v1", true},
      {"http://h/v1beta", "http://h/v1beta/v1", true},
      {"HTTPS://h", "AI 连接 E 的 Base URL 必须以 http:// 或 https:// 开头", false},
      {"http://h st", "AI 连接 E 的 Base URL 包含空白字符", false},
      {"  ///  ", "AI 连接 E 的 Base URL 不能为空", false},
  };
  for (const auto& c : cases) {
    auto client = build_client(AiEndpoint{"e", "E", "openai_compatible", c.base, " k ", true});
    ASSERT_EQ(bool(client), c.ok) << c.base;
    EXPECT_EQ(c.ok ? client->api_base : client.error(), c.result) << c.base;
    if (c.ok) {
      EXPECT_EQ(client->api_key, "k");
    }
  }
  EXPECT_TRUE(build_client(AiEndpoint{"e", "E", "openai_compatible", "http://h", " ", true}));
  auto paid = build_client(AiEndpoint{"paid-models", "Paid", "openai_compatible", "http://h", " ", true});
  ASSERT_FALSE(paid);
  EXPECT_EQ(paid.error(), "AI 连接 Paid (paid-models) 的 API Key 为空");
}

TEST(BuildClient, RequestsCarryTheKeyAndTimeouts) {
  auto client = build_client(AiEndpoint{"e", "E", "openai_compatible", "http://h", "sk-abc", true});
  ASSERT_TRUE(client);
  http::Request r = client->request("POST", "/embeddings", "{}");
  EXPECT_EQ(r.url, "http://h/v1/embeddings");
  EXPECT_EQ(r.connect_timeout, std::chrono::seconds(15));
  EXPECT_EQ(r.overall_timeout, std::chrono::seconds(600));
  EXPECT_NE(std::find(r.headers.begin(), r.headers.end(), std::pair<std::string, std::string>("Authorization", "Bearer sk-abc")),
            r.headers.end());
}

class RoutesTest : public ConfigTest {
 protected:
  AiDefaults doc = [] {
    AiDefaults d = one_endpoint_config("http://main.test", "sk-route-secret-9876");
    d.endpoints.push_back(AiEndpoint{"off", "Off", "openai_compatible", "http://off.test", "", true});
    return d;
  }();
  // Stores the document as it stands (no normalisation), like an older
  // version or a hand edit would have.
  void store() {
    store_config(doc);
  }
};

TEST_F(RoutesTest, ChatVisionAndEmbeddingResolveToTheirRoutes) {
  store();
  ::testing::internal::CaptureStderr();
  auto chat = get_chat_client_and_model(app_);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ(chat->client.api_base, "http://main.test/v1");
  EXPECT_EQ(chat->model, "chat-model");
  EXPECT_EQ(log.find("sk-route"), std::string::npos) << log;
  EXPECT_EQ(log.find("9876"), std::string::npos) << log;
  EXPECT_NE(log.find("api_key_len=20"), std::string::npos) << log;
  EXPECT_EQ(get_embedding_client_and_model(app_)->model, "embed-model");
  EXPECT_EQ(get_vision_client_and_model(app_)->model, "vision-model");
}

TEST_F(RoutesTest, BrokenRoutesAreErrorsNotAbsentResults) {
  // Every load normalises, so a stored route naming a disabled connection is
  // refused with the normalisation text, for the optional lookup too.
  doc.routing.vision.endpoint_id = "off";
  doc.endpoints[1].enabled = false;
  store();
  auto vision = get_vision_client_and_model(app_);
  ASSERT_FALSE(vision);
  EXPECT_EQ(vision.error(), "Vision 路由引用了已禁用的连接: Off");
  auto optional_vision = try_get_vision_client_and_model(app_);
  ASSERT_FALSE(optional_vision);
  EXPECT_EQ(optional_vision.error(), vision.error());
}

TEST_F(RoutesTest, SeedPlanApiKey) {
  EXPECT_EQ(seed_plan_api_key(app_), "");
  EXPECT_EQ(stored_setting(kAiConfigKey), std::nullopt);  // not migrated here
  doc.endpoints.push_back(AiEndpoint{"paid-models", "Paid", "openai_compatible", "http://paid", " pk-1 ", true});
  store();
  EXPECT_EQ(seed_plan_api_key(app_), "pk-1");
  doc.endpoints.back().enabled = false;
  store();
  EXPECT_EQ(seed_plan_api_key(app_), "");
  doc.endpoints.back().enabled = true;
  doc.endpoints.back().api_key = " ";
  store();
  EXPECT_EQ(seed_plan_api_key(app_), "");
  store_setting(kAiConfigKey, "[[[");
  EXPECT_EQ(seed_plan_api_key(app_), "");
}

class LimitsTest : public RoutesTest {};

TEST_F(LimitsTest, ContextWindowAndAnswerBudget) {
  env_.set("KYV_AI_MAX_TOKENS_CEILING", std::nullopt);
  store();
  EXPECT_EQ(get_context_window_chars_for_capability(app_, AiCapability::Chat), 500'000u);
  EXPECT_EQ(get_tool_react_max_loops(app_), 128u);
  doc.routing.vision.context_window_k = 256;
  doc.routing.chat.context_window_k = 128;
  store();
  EXPECT_EQ(get_context_window_chars_for_capability(app_, AiCapability::Vision), 256'000u);
  EXPECT_EQ(get_context_window_chars_for_capability(app_, AiCapability::Embedding), 500'000u);
  EXPECT_EQ(get_tool_react_max_loops(app_), 48u);

  // 127,800 ASCII-estimated tokens: 4 characters per token.
  auto messages_of = [](size_t tokens) {
    return Json::array({{{"role", "user"}, {"content", std::string(tokens * 4, 'a')}}});
  };
  EXPECT_EQ(ai_config::max_completion_tokens_inner(app_, messages_of(127'800), nullptr, AiCapability::Chat), 512u);
  EXPECT_EQ(ai_config::max_completion_tokens_inner(app_, messages_of(130'000), nullptr, AiCapability::Chat), 4096u);
  EXPECT_EQ(ai_config::max_completion_tokens_inner(app_, messages_of(20'000), nullptr, AiCapability::Chat), 32768u);
  env_.set("KYV_AI_MAX_TOKENS_CEILING", " +8192 ");
  EXPECT_EQ(ai_config::max_completion_tokens_inner(app_, messages_of(20'000), nullptr, AiCapability::Chat), 8192u);
  env_.set("KYV_AI_MAX_TOKENS_CEILING", "100");
  EXPECT_EQ(ai_config::max_completion_tokens_inner(app_, messages_of(20'000), nullptr, AiCapability::Chat), 32768u);
}

TEST_F(LimitsTest, ToolRoundLimitSources) {
  store();
  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> setting;
    uint32_t loops;
  };
  const Case cases[] = {
      {"3", std::nullopt, 8}, {"1000", std::nullopt, 256}, {"0", "20", 20}, {"-5", std::nullopt, 128},
      {std::nullopt, "x", 128},
  };
  for (const auto& c : cases) {
    env_.set("KYV_TOOL_REACT_MAX_LOOPS", c.env);
    store_setting("tool_react_max_loops", c.setting.value_or(""));
    EXPECT_EQ(get_tool_react_max_loops(app_), c.loops) << c.env.value_or("-") << "/" << c.setting.value_or("-");
  }
}

TEST_F(LimitsTest, PromptCacheKeyAndFinaliser) {
  store();
  auto ctx = PromptCacheContext::rag_session(std::string("  s1 "), "r1");
  EXPECT_EQ(ctx.key, "rag:session:s1");
  EXPECT_EQ(PromptCacheContext::rag_session(std::string(" "), " r2").key, "rag:anon: r2");
  PromptCacheContext padded{std::string("  k  ")};
  EXPECT_EQ(resolve_prompt_cache_key(app_, &padded), "kyv:k");
  EXPECT_EQ(resolve_prompt_cache_key(app_, nullptr), std::nullopt);
  doc.prompt_cache.enabled = false;
  store();
  EXPECT_EQ(resolve_prompt_cache_key(app_, &padded), std::nullopt);

  env_.set("KYV_CHAT_RESPOND_FINALIZER", " ON ");
  EXPECT_TRUE(ai_config::capability_respond_finalizer_enabled(app_, AiCapability::Chat));
  EXPECT_FALSE(ai_config::capability_respond_finalizer_enabled(app_, AiCapability::Embedding));
  doc.routing.chat.model = "chat:latest";
  store();
  EXPECT_FALSE(ai_config::capability_respond_finalizer_enabled(app_, AiCapability::Chat));
  env_.set("KYV_CHAT_RESPOND_FINALIZER", std::nullopt);
  doc.routing.vision.respond_finalizer = true;
  store();
  EXPECT_TRUE(ai_config::capability_respond_finalizer_enabled(app_, AiCapability::Vision));
}

}  // namespace
}  // namespace kyv::ai_config

namespace kyv::ai_config {
namespace {

TEST_F(RoutesTest, ChatClientReachesTheRoutesOnceInstalled) {
  store();
  EXPECT_FALSE(ai_client::get_chat_client_and_model(app_));
  ASSERT_TRUE(install_model_routes(states_));
  auto chat = ai_client::get_chat_client_and_model(app_);
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_EQ(chat->client.api_base, "http://main.test/v1");
  EXPECT_EQ(chat->client.api_key, "sk-route-secret-9876");
  EXPECT_EQ(chat->model, "chat-model");
  doc.http_retry.max_retries = 0;
  store();
  EXPECT_EQ(ai_client::ai_http_retry_policy(app_).max_retries, 3u);

  // The tool rounds' settings come from the same document.
  EXPECT_EQ(ai_client::resolve_prompt_cache_key(app_, std::string(" plan:7 ")), "kyv:plan:7");
  EXPECT_EQ(ai_client::resolve_prompt_cache_key(app_, std::nullopt), std::nullopt);
  doc.routing.chat.respond_finalizer = true;
  store();
  EXPECT_TRUE(ai_client::capability_respond_finalizer_enabled(app_, AiCapability::Chat));
  doc.routing.chat.model = "chat:latest";
  store();
  EXPECT_FALSE(ai_client::capability_respond_finalizer_enabled(app_, AiCapability::Chat));
}

}  // namespace
}  // namespace kyv::ai_config
