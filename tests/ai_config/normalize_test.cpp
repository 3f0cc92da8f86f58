#include "ai_config/normalize.h"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"

namespace kyv::ai_config {
namespace {

using testing::one_endpoint_config;

AiDefaults base_doc() {
  AiDefaults d = one_endpoint_config("http://h/v1");
  d.endpoints.push_back(AiEndpoint{"off", "Off", "openai_compatible", "http://o", "", false});
  return d;
}

TEST(NormalizeAiConfig, ValidationRulesReportTheFirstFailingCheck) {
  struct Case {
    const char* what;
    std::function<void(AiDefaults&)> change;
    std::string error;
  };
  auto ep = [](AiDefaults& d) -> AiEndpoint& { return d.endpoints[0]; };
  const Case cases[] = {
      {"blank id", [&](AiDefaults& d) { ep(d).id = " \u3000"; }, "AI 连接 id 不能为空"},
      {"duplicate after trim",
       [](AiDefaults& d) { d.endpoints[1].id = " main"; }, "AI 连接 id 重复: main"},
      {"second builtin-local",
       [](AiDefaults& d) {
         d.endpoints.push_back(AiEndpoint{" builtin-local", "x", "openai_compatible", "http://a", "", true});
       },
       "AI 连接 id 重复: builtin-local"},
      {"blank name", [&](AiDefaults& d) { ep(d).name = "  "; }, "AI 连接名称不能为空: main"},
      {"builtin provider elsewhere", [&](AiDefaults& d) { ep(d).provider = "builtin_embedding"; },
       "内置 embedding 连接 id 须为 builtin-local"},
      {"provider in capitals", [&](AiDefaults& d) { ep(d).provider = "OpenAI_Compatible"; },
       "暂不支持的 provider: OpenAI_Compatible"},
      {"other provider", [&](AiDefaults& d) { ep(d).provider = " azure "; }, "暂不支持的 provider: azure"},
      {"base of blanks and slashes", [&](AiDefaults& d) { ep(d).base_url = " /// "; },
       "AI 连接 Main 的 Base URL 不能为空"},
      {"scheme in capitals", [&](AiDefaults& d) { ep(d).base_url = "HTTP://h"; },
       "AI 连接 Main 的 Base URL 必须以 http:// 或 https:// 开头"},
      {"blank inside host", [&](AiDefaults& d) { ep(d).base_url = "http://h ost"; },
       "AI 连接 Main 的 Base URL 包含空白字符"},
      {"scheme fault of the first before empty id of the second",
       [&](AiDefaults& d) {
         ep(d).base_url = "ftp://h";
         d.endpoints[1].id = "";
       },
       "AI 连接 Main 的 Base URL 必须以 http:// 或 https:// 开头"},
      {"chat without connection", [](AiDefaults& d) { d.routing.chat.endpoint_id = " "; }, "聊天 路由未选择连接"},
      {"embedding without connection", [](AiDefaults& d) { d.routing.embedding.endpoint_id = ""; },
       "Embedding 路由未选择连接"},
      {"vision names nothing", [](AiDefaults& d) { d.routing.vision.endpoint_id = "nope"; },
       "Vision 路由引用了不存在的连接: nope"},
      {"chat names disabled", [](AiDefaults& d) { d.routing.chat.endpoint_id = "off"; },
       "聊天 路由引用了已禁用的连接: Off"},
      {"chat without model", [](AiDefaults& d) { d.routing.chat.model = " "; }, "聊天 路由的模型不能为空"},
      {"chat fault before embedding fault",
       [](AiDefaults& d) {
         d.routing.embedding.endpoint_id = "";
         d.routing.chat.model = "";
       },
       "聊天 路由的模型不能为空"},
      {"stt half filled", [](AiDefaults& d) { d.routing.stt = {"main", " ", std::nullopt}; },
       "语音转写：请同时选择连接并填写转写模型，或两者皆留空以关闭该能力"},
      {"stt missing", [](AiDefaults& d) { d.routing.stt = {"x", "w", std::nullopt}; },
       "语音转写路由引用了不存在的连接: x"},
      {"stt disabled", [](AiDefaults& d) { d.routing.stt = {"off", "w", std::nullopt}; },
       "语音转写路由引用了已禁用的连接: Off"},
      {"tts half filled", [](AiDefaults& d) { d.routing.tts.model = "t"; },
       "文本转语音：请同时选择连接并填写合成模型，或两者皆留空以关闭该能力"},
      {"tts missing", [](AiDefaults& d) { d.routing.tts = {"x", "t", "", ""}; },
       "文本转语音路由引用了不存在的连接: x"},
      {"tts disabled", [](AiDefaults& d) { d.routing.tts = {"off", "t", "", ""}; },
       "文本转语音路由引用了已禁用的连接: Off"},
      {"memory half filled", [](AiDefaults& d) { d.routing.memory.endpoint_id = "main"; },
       "记忆整理小模型：请同时选择连接并填写模型，或两者皆留空以关闭（关闭时使用主聊天模型）"},
      {"memory missing", [](AiDefaults& d) { d.routing.memory = {"x", "m", std::nullopt}; },
       "记忆整理路由引用了不存在的连接: x"},
      {"memory disabled", [](AiDefaults& d) { d.routing.memory = {"off", "m", std::nullopt}; },
       "记忆整理路由引用了已禁用的连接: Off"},
      {"stt before tts",
       [](AiDefaults& d) {
         d.routing.tts.model = "t";
         d.routing.stt.model = "w";
       },
       "语音转写：请同时选择连接并填写转写模型，或两者皆留空以关闭该能力"},
  };
  for (const auto& c : cases) {
    AiDefaults doc = base_doc();
    c.change(doc);
    auto r = normalize_ai_config(doc);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(NormalizeAiConfig, BaseUrlNormalisation) {
  struct Case {
    std::string given;
    std::string stored;
  };
  const std::string legacy(kLegacyDefaultEndpointBaseUrl);
  const Case cases[] = {
      {"http://h/v1///", "http://h/v1"},
      {" \thttps://h:8080/api/ ", "https://h:8080/api"},
      {legacy + "/", std::string(kDefaultEndpointBaseUrl)},
      {" " + legacy + "/v1//", std::string(kDefaultEndpointBaseUrl)},
      {legacy + "/v2", legacy + "/v2"},
      {"http://legacy-default.invalid:12", "http://legacy-default.invalid:12"},
  };
  for (const auto& c : cases) {
    AiDefaults doc = base_doc();
    doc.endpoints[0].base_url = c.given;
    auto r = normalize_ai_config(doc);
    ASSERT_TRUE(r) << c.given << ": " << r.error();
    EXPECT_EQ(r->endpoints[0].base_url, c.stored) << c.given;
  }
  EXPECT_TRUE(is_legacy_default_ai_base_url(legacy + "/v1/"));
  EXPECT_FALSE(is_legacy_default_ai_base_url(""));
  EXPECT_FALSE(is_legacy_default_ai_base_url("http://127.0.0.1:11434/v1"));
}

TEST(NormalizeAiConfig, BuiltinConnectionIsAddedOrForcedBack) {
  auto added = normalize_ai_config(base_doc());
  ASSERT_TRUE(added);
  ASSERT_EQ(added->endpoints.size(), 3u);
  EXPECT_EQ(added->endpoints.back(),
            (AiEndpoint{"builtin-local", "本地向量检索库", "builtin_embedding", "", "", true}));

  AiDefaults doc = base_doc();
  doc.endpoints.insert(doc.endpoints.begin(),
                       AiEndpoint{"builtin-local", "Mine", "openai_compatible", "http://x", "secret", false});
  auto forced = normalize_ai_config(doc);
  ASSERT_TRUE(forced) << forced.error();
  ASSERT_EQ(forced->endpoints.size(), 3u);
  EXPECT_EQ(forced->endpoints.front(),
            (AiEndpoint{"builtin-local", "本地向量检索库", "builtin_embedding", "", "", true}));
}

TEST(NormalizeAiConfig, RoutesAreTrimmedAndFilled) {
  AiDefaults doc = base_doc();
  doc.endpoints[0].id = " main ";
  doc.endpoints[0].api_key = "  sk-1  ";
  doc.routing.chat = {" main\t", " chat-model ", 31, true};
  doc.routing.vision.context_window_k = 2048;
  doc.routing.embedding.context_window_k = 64;
  doc.routing.stt = {"", "", std::string("zh")};
  doc.routing.tts = {"", "", "anything", "WAV"};
  doc.routing.memory = {"main", "small", 0};
  doc.prompt_cache.key_prefix = "  ";

  auto r = normalize_ai_config(doc);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->endpoints[0].id, "main");
  EXPECT_EQ(r->endpoints[0].api_key, "sk-1");
  EXPECT_EQ(r->routing.chat, (AiRouteConfig{"main", "chat-model", std::nullopt, true}));
  EXPECT_EQ(r->routing.vision.context_window_k, 2048u);
  EXPECT_EQ(r->routing.embedding.context_window_k, std::nullopt);
  EXPECT_EQ(r->routing.stt, AiSttRouteConfig{});
  EXPECT_EQ(r->routing.tts, AiTtsRouteConfig{});
  EXPECT_EQ(r->routing.memory, (AiMemoryRouteConfig{"main", "small", std::nullopt}));
  EXPECT_EQ(r->prompt_cache.key_prefix, "kyv");

  doc.routing.chat.context_window_k = 32;
  doc.routing.tts = {"main", "tts", " ", "  MP3 "};
  doc.routing.stt = {"main", "whisper", std::string("  ")};
  auto on = normalize_ai_config(doc);
  ASSERT_TRUE(on) << on.error();
  EXPECT_EQ(on->routing.chat.context_window_k, 32u);
  EXPECT_EQ(on->routing.tts, (AiTtsRouteConfig{"main", "tts", "zh-CN-XiaoyiNeural", "mp3"}));
  EXPECT_EQ(on->routing.stt, (AiSttRouteConfig{"main", "whisper", std::nullopt}));

  auto again = normalize_ai_config(*on);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *on);
}

TEST(NormalizeAiConfig, RetryPolicyBounds) {
  AiHttpRetryPolicy p;
  p.max_retries = 50;
  p.initial_backoff_ms = 10;
  p.max_backoff_ms = 20;
  p.log_max_body_bytes = 100;
  p.client_error_body_max_chars = 0;
  p.retry_on_http_statuses = std::vector<uint16_t>{0, 429, 700, 503};
  auto c = clamp_http_retry_policy(p);
  EXPECT_EQ(c.max_retries, 20u);
  EXPECT_EQ(c.initial_backoff_ms, 50u);
  EXPECT_EQ(c.max_backoff_ms, 50u);
  EXPECT_EQ(c.log_max_body_bytes, 512u);
  EXPECT_EQ(c.client_error_body_max_chars, 256u);
  EXPECT_EQ(c.retry_on_http_statuses, (std::vector<uint16_t>{429, 503}));

  p = {};
  p.max_retries = 0;
  p.initial_backoff_ms = 400;
  p.max_backoff_ms = 100;
  p.log_max_body_bytes = 1000000;
  p.client_error_body_max_chars = 60000;
  p.retry_on_http_statuses = std::vector<uint16_t>{};
  c = clamp_http_retry_policy(p);
  EXPECT_EQ(c.max_retries, 0u);
  EXPECT_EQ(c.max_backoff_ms, 400u);
  EXPECT_EQ(c.log_max_body_bytes, 262144u);
  EXPECT_EQ(c.client_error_body_max_chars, 50000u);
  EXPECT_EQ(c.retry_on_http_statuses, std::vector<uint16_t>{});

  p = {};
  p.initial_backoff_ms = 100000;
  p.max_backoff_ms = 500000;
  c = clamp_http_retry_policy(p);
  EXPECT_EQ(c.initial_backoff_ms, 60000u);
  EXPECT_EQ(c.max_backoff_ms, 120000u);
}

}  // namespace
}  // namespace kyv::ai_config
