// The chat-client helpers that model configuration relies on: request token
// estimates, diagnostic lines, embeddings error texts, the finaliser switch.
#include <gtest/gtest.h>

#include "ai_client/diagnostics.h"
#include "ai_client/respond_finalizer_env.h"
#include "ai_client/token_estimate.h"
#include "support/temp_env.h"

namespace kyv::ai_client {
namespace {

Json user(Json content) { return {{"role", "user"}, {"content", std::move(content)}}; }

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

TEST(TokenEstimate, Messages) {
  struct Case {
    const char* what;
    Json messages;
    uint64_t tokens;
  };
  auto image = [](std::string url) { return Json{{"type", "image_url"}, {"image_url", {{"url", url}}}}; };
  auto audio = [](size_t bytes) {
    return Json{{"type", "input_audio"}, {"input_audio", {{"data", std::string(bytes, 'A')}, {"format", "wav"}}}};
  };
  const Case cases[] = {
      {"empty list", Json::array(), 0},
      {"empty text", Json::array({user("")}), 0},
      {"four letters", Json::array({user("abcd")}), 1},
      {"five letters", Json::array({user("abcde")}), 2},
      {"one accented letter", Json::array({user("\u00e9")}), 1},
      {"two ideographs", Json::array({user("中文")}), 2},
      {"33 ideographs", Json::array({user(repeat("中", 33))}), 20},
      {"66 ideographs", Json::array({user(repeat("中", 66))}), 41},
      {"text and image",
       Json::array({user(Json::array({{{"type", "text"}, {"text", "abcd"}}, image("http://x/a.png")}))}), 1205},
      {"text and video",
       Json::array({user(Json::array({{{"type", "text"}, {"text", "abcd"}}, image("http://x/a.mp4")}))}), 9505},
      {"long image url", Json::array({user(Json::array({image(std::string(2000, 'u'))}))}), 128 + 1200},
      {"audio parts", Json::array({user(Json::array({audio(100), audio(40000), audio(80000)}))}), 1200 + 1600 + 2000},
      {"system parts", Json::array({{{"role", "system"}, {"content", Json::array({{{"type", "text"}, {"text", "abcdefgh"}}})}}}), 0},
      {"developer", Json::array({{{"role", "developer"}, {"content", "abcdefgh"}}}), 0},
      {"tool text", Json::array({{{"role", "tool"}, {"content", "abcdefgh"}, {"tool_call_id", "id"}}}), 2},
      {"assistant tool call",
       Json::array({{{"role", "assistant"},
                     {"tool_calls",
                      {{{"id", "call-with-a-long-id"},
                        {"type", "function"},
                        {"function", {{"name", "search"}, {"arguments", R"({"q":"x"})"}}}}}}}}),
       5},
  };
  for (const auto& c : cases) EXPECT_EQ(estimate_messages_input_tokens(c.messages), c.tokens) << c.what;
}

TEST(TokenEstimate, ToolSchemas) {
  EXPECT_EQ(estimate_tools_schema_tokens({}), 1u);  // "[]"
  SortedJson schema = {{"type", "object"}, {"properties", {{"q", {{"type", "string"}}}}}};
  auto tool = make_tool("search", "查找", schema);
  std::string text = R"([{"type":"function","function":{"name":"search","description":"查找","parameters":)"
                     R"({"properties":{"q":{"type":"string"}},"type":"object"}}}])";
  EXPECT_EQ(estimate_tools_schema_tokens({tool}), estimate_text_tokens(text));
}

TEST(SdkErrorText, GatewayFailuresAreExplained) {
  EXPECT_EQ(format_openai_sdk_error("HTTP 429 RATE_LIMITED"),
            "检索/Embedding 服务返回限流（rate_limited）。当前网关错误体不是标准 OpenAI 格式，客户端无法按 ApiError "
            "解析；请稍后重试，或检查种子计划/Embedding 配额与并发。");
  EXPECT_EQ(format_openai_sdk_error("Failed to deserialize api response: x"),
            "Embedding 服务错误响应格式不兼容（非标准 OpenAI error 对象）：Failed to deserialize api response: x");
  EXPECT_EQ(format_openai_sdk_error("operation timed out"), "operation timed out");
}

TEST(ConsoleDiag, LineFormat) {
  ::testing::internal::CaptureStderr();
  console_diag("embed", "ok");
  std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(line.starts_with("[KYV embed ts=")) << line;
  EXPECT_TRUE(line.ends_with("] ok\n")) << line;
  long long ts = std::stoll(line.substr(14));
  EXPECT_GT(ts, 1'700'000'000);
}

TEST(RespondFinalizerEnv, Values) {
  kyv::testing::TempEnv env;
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, false}, {" 1 ", true}, {"On", true}, {"TRUE", true}, {"yes", false}, {"0", false}};
  for (const auto& c : cases) {
    env.set("KYV_CHAT_RESPOND_FINALIZER", c.value);
    EXPECT_EQ(respond_finalizer_enabled_from_env(), c.on) << c.value.value_or("unset");
  }
}

}  // namespace
}  // namespace kyv::ai_client
