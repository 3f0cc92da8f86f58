#include "ai_config/document.h"

#include <gtest/gtest.h>

namespace kyv::ai_config {
namespace {

constexpr const char* kMinimal =
    R"({"endpoints":[{"id":"a","name":"A","provider":"openai_compatible","baseUrl":"http://h/v1","apiKey":"","enabled":true}],)"
    R"("routing":{"chat":{"endpointId":"a","model":"m"},"embedding":{"endpointId":"a","model":"e"},)"
    R"("vision":{"endpointId":"a","model":"v"}}})";

TEST(AiConfigDocument, MinimalDocumentReadsWithEveryDefaultAndWritesEveryKey) {
  auto doc = parse_ai_config(kMinimal);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->http_retry, AiHttpRetryPolicy{});
  EXPECT_EQ(doc->http_retry.max_retries, 3u);
  EXPECT_EQ(doc->http_retry.client_error_body_max_chars, 6144u);
  EXPECT_FALSE(doc->http_retry.retry_on_http_statuses);
  EXPECT_TRUE(doc->prompt_cache.enabled);
  EXPECT_EQ(doc->prompt_cache.key_prefix, "kyv");
  EXPECT_EQ(doc->routing.stt, AiSttRouteConfig{});
  EXPECT_EQ(doc->routing.tts.voice, "zh-CN-XiaoyiNeural");
  EXPECT_EQ(doc->routing.tts.response_format, "mp3");
  EXPECT_EQ(doc->routing.memory, AiMemoryRouteConfig{});

  EXPECT_EQ(ai_config_to_text(*doc),
            R"({"endpoints":[{"id":"a","name":"A","provider":"openai_compatible","baseUrl":"http://h/v1","apiKey":"","enabled":true}],)"
            R"("routing":{"chat":{"endpointId":"a","model":"m"},"embedding":{"endpointId":"a","model":"e"},)"
            R"("vision":{"endpointId":"a","model":"v"},"stt":{"endpointId":"","model":"","language":null},)"
            R"("tts":{"endpointId":"","model":"","voice":"zh-CN-XiaoyiNeural","responseFormat":"mp3"},)"
            R"("memory":{"endpointId":"","model":""}},)"
            R"("httpRetry":{"maxRetries":3,"initialBackoffMs":400,"maxBackoffMs":8000,"retryOnHttpStatuses":null,)"
            R"("retryTransportErrors":true,"logErrorResponseBody":true,"logMaxBodyBytes":16384,)"
            R"("attachErrorBodyToClient":true,"clientErrorBodyMaxChars":6144},)"
            R"("promptCache":{"enabled":true,"keyPrefix":"kyv"}})");
}

// Replaces the first occurrence of `from` in the minimal document.
std::string variant(const std::string& from, const std::string& to) {
  std::string s = kMinimal;
  auto pos = s.find(from);
  EXPECT_NE(pos, std::string::npos) << from;
  return s.replace(pos, from.size(), to);
}

TEST(AiConfigDocument, PartialAndOptionalValuesReadAsTheTablesSay) {
  auto partial = parse_ai_config(variant(R"("routing")", R"("httpRetry":{"maxRetries":5},"routing")"));
  ASSERT_TRUE(partial) << partial.error();
  AiHttpRetryPolicy expected;
  expected.max_retries = 5;
  EXPECT_EQ(partial->http_retry, expected);

  auto empty_statuses =
      parse_ai_config(variant(R"("routing")", R"("httpRetry":{"retryOnHttpStatuses":[]},"routing")"));
  ASSERT_TRUE(empty_statuses) << empty_statuses.error();
  ASSERT_TRUE(empty_statuses->http_retry.retry_on_http_statuses);
  EXPECT_TRUE(empty_statuses->http_retry.retry_on_http_statuses->empty());
  EXPECT_NE(ai_config_to_text(*empty_statuses).find(R"("retryOnHttpStatuses":[])"), std::string::npos);

  auto window = parse_ai_config(variant(R"("model":"m")", R"("model":"m","contextWindowK":64,"note":1)"));
  ASSERT_TRUE(window) << window.error();
  EXPECT_EQ(window->routing.chat.context_window_k, 64u);
  EXPECT_EQ(ai_config_to_text(*window).find("note"), std::string::npos);

  auto unknown_in_endpoint = parse_ai_config(variant(R"("enabled":true)", R"("enabled":true,"note":"x")"));
  ASSERT_TRUE(unknown_in_endpoint);
  EXPECT_EQ(ai_config_to_text(*unknown_in_endpoint).find("note"), std::string::npos);
}

TEST(AiConfigDocument, UnreadableDocuments) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"httpRetry null", variant(R"("routing")", R"("httpRetry":null,"routing")")},
      {"chat without model", variant(R"("endpointId":"a","model":"m")", R"("endpointId":"a")")},
      {"endpoint without enabled", variant(R"(,"enabled":true)", "")},
      {"key twice", variant(R"("name":"A")", R"("name":"A","name":"B")")},
      {"negative number", variant(R"("model":"m")", R"("model":"m","contextWindowK":-1)")},
      {"fraction", variant(R"("model":"m")", R"("model":"m","contextWindowK":1.5)")},
      {"beyond u32", variant(R"("model":"m")", R"("model":"m","contextWindowK":4294967296)")},
      {"wrong type", variant(R"("enabled":true)", R"("enabled":"yes")")},
      {"status beyond u16", variant(R"("routing")", R"("httpRetry":{"retryOnHttpStatuses":[70000]},"routing")")},
      {"missing routing", R"({"endpoints":[]})"},
  };
  for (const auto& c : cases) EXPECT_FALSE(parse_ai_config(c.text)) << c.what;
}

}  // namespace
}  // namespace kyv::ai_config
