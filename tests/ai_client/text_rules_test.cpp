// The pure pieces of the wire format: request bodies, error texts, the retry
// test, stream deltas and tool-call assembly.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai_client/deltas.h"
#include "ai_client/errors.h"
#include "ai_client/request.h"
#include "support/temp_env.h"

namespace kyv::ai_client {
namespace {

TEST(RequestBody, SortedAtEveryDepthWithVideoPartsAndCacheKey) {
  ChatRequest request;
  request.model = "m";
  request.messages = Json::array(
      {Json{{"role", "system"}, {"content", "s"}},
       user_message_with_optional_images("look", {" https://x/a.MP4?q=1#f ", "https://x/b.mp4.png"})});
  request.max_tokens = 100;
  request.stream = true;
  request.tools = std::vector<ToolDefinition>{
      make_tool("search", "find", SortedJson::parse(R"({"type":"object","properties":{"q":{"type":"string"}}})"))};
  auto body = chat_completion_request_to_json(request, "  key  ");
  ASSERT_TRUE(body) << body.error();
  EXPECT_EQ(dump_compact(*body),
            R"({"max_tokens":100,"messages":[{"content":"s","role":"system"},{"content":[{"text":"look\n\n（本条同时附带视频或图像的多模态输入，请依据画面与上文一并作答；勿以无法查看/播放本地文件为由拒答。）","type":"text"},)"
            R"({"type":"video_url","video_url":{"url":"https://x/a.MP4?q=1#f"}},{"image_url":{"detail":"auto","url":"https://x/b.mp4.png"},"type":"image_url"}],"role":"user"}],)"
            R"("model":"m","prompt_cache_key":"key","stream":true,"tools":[{"function":{"description":"find","name":"search","parameters":{"properties":{"q":{"type":"string"}},"type":"object"}},"type":"function"}]})");

  ChatRequest bare;
  bare.model = "m";
  auto plain = chat_completion_request_to_json(bare, "   ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(dump_compact(*plain), R"({"messages":[],"model":"m"})");

  ChatRequest broken;
  broken.messages = Json::array({user_message("\xff")});
  EXPECT_FALSE(chat_completion_request_to_json(broken, std::nullopt));
}

TEST(RequestBody, MessageBuildersAndLogPreviews) {
  EXPECT_EQ(user_message_with_optional_images("  ", {"https://x/a.png"})["content"][0]["text"],
            "（用户上传了图片，请根据图片回答；若需要可结合工具。）");
  EXPECT_EQ(user_message_with_optional_images("hi", {" ", ""})["content"], "hi");
  EXPECT_TRUE(media_url_looks_like_video("data:video/"));
  EXPECT_TRUE(media_url_looks_like_video("DATA:VIDEO/mp4;base64,AA"));
  EXPECT_FALSE(media_url_looks_like_video("/a/b.mpe"));

  auto stripped = strip_json_schema_description_fields(SortedJson::parse(
      R"({"description":"d","properties":{"description":{"type":"string"},"q":{"description":"x","type":"string"}},"type":"object"})"));
  EXPECT_EQ(dump_compact(stripped), R"({"properties":{"q":{"type":"string"}},"type":"object"})");

  Json parts = Json::parse(R"([{"text":"a"},{"type":"image_url"},{"text":5},{"text":"b"}])");
  EXPECT_EQ(json_message_content_to_string(&parts), "ab");

  std::string payload(100, 'A');
  std::string preview = message_preview(Json{{"role", "user"}, {"content", "data:image/png;base64," + payload}});
  EXPECT_NE(preview.find("data:image/png;base64," + std::string(32, 'A') + "…<truncated 68 chars>"), std::string::npos);
  EXPECT_TRUE(preview.starts_with("user ("));

  EXPECT_EQ(truncate_for_log(std::string(49, 'a'), 48), std::string(48, 'a') + "…<truncated>");
  EXPECT_EQ(truncate_bytes_preview("0123456789", 4), "0123\n... <truncated, total 10 bytes>");
  EXPECT_EQ(truncate_bytes_preview("\xe4\xb8\xad", 2), "\xef\xbf\xbd\n... <truncated, total 3 bytes>");
  EXPECT_EQ(shorten_image_url_for_log("data:image/png;base64,iVBORw0KGgoAAA"),
            "data:image/png;base64,iVBORw… (len=36)");

  Json messages = Json::array({Json{{"role", "user"}, {"content", "看[图片]和[表情:smile]"}},
                               Json{{"role", "developer"}, {"content", "[图片]"}}});
  sanitize_chat_placeholders_in_messages(messages);
  EXPECT_EQ(messages[0]["content"], "看<inline_image>和<emoji:smile>");
  EXPECT_EQ(messages[1]["content"], "[图片]");
}

TEST(EndpointErrors, HttpErrorTexts) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string text;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":{"message":"bad","type":"","code":null}})", "chat/completions HTTP 400: bad"},
      {429, R"({"error":{"message":"x","type":"rate","code":1302}})", "chat/completions HTTP 429: x (type: rate) [code: 1302]"},
      {429, R"({"error":{"message":"x","code":"null"}})", "chat/completions HTTP 429: x"},
      {401, R"({"message":"x"})", R"(chat/completions HTTP 401: {"message":"x"})"},
      {502, std::string(5000, 'h'), "chat/completions HTTP 502: " + std::string(800, 'h')},
  };
  for (const auto& c : cases) EXPECT_EQ(format_chat_completion_http_error(c.status, c.body), c.text);
}

TEST(EndpointErrors, RetryClassification) {
  AiHttpRetryPolicy defaults;
  AiHttpRetryPolicy no_transport;
  no_transport.retry_transport_errors = false;
  AiHttpRetryPolicy only_500;
  only_500.retry_on_http_statuses = std::vector<uint16_t>{500};
  struct Case {
    std::string text;
    const AiHttpRetryPolicy* policy;
    bool retriable;
  };
  const std::vector<Case> cases = {
      {"error sending request for url (x): refused", &defaults, true},
      {"error sending request for url (x): refused", &no_transport, false},
      {"stream open timed out after 120s", &no_transport, false},
      {"Invalid status code: 503 Service Unavailable", &defaults, true},
      {"Invalid status code: 500 Internal Server Error", &defaults, false},
      {"invalid status code: 503", &no_transport, false},
      {"chat/completions HTTP 502: x", &defaults, true},
      {"chat/completions HTTP 502: x", &only_500, false},
      {"chat/completions HTTP 500: x", &only_500, true},
      {"tcp reset", &defaults, false},
      {"tcp pipe broken", &defaults, true},
      {"Invalid status code: 99999", &no_transport, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_chat_stream_open_error_retriable(c.text, *c.policy), c.retriable) << c.text;
}

TEST(EndpointErrors, OpenTimeoutBackoffAndAppendedBody) {
  testing::TempEnv env;
  const std::vector<std::pair<std::optional<std::string>, int>> timeouts = {
      {std::nullopt, 120}, {"9", 120}, {" 10 ", 10}, {"+300", 300}, {"-5", 120}, {"abc", 120}, {"", 120}};
  for (const auto& [value, seconds] : timeouts) {
    env.set("KYV_CHAT_STREAM_OPEN_TIMEOUT_SEC", value);
    EXPECT_EQ(chat_stream_open_timeout().count(), seconds) << value.value_or("<unset>");
  }

  AiHttpRetryPolicy policy;
  policy.initial_backoff_ms = 1000;
  policy.max_backoff_ms = 5000;
  EXPECT_EQ(retry_backoff_ms(policy, 0), 1000u);
  EXPECT_EQ(retry_backoff_ms(policy, 2), 4000u);
  EXPECT_EQ(retry_backoff_ms(policy, 3), 5000u);
  policy.initial_backoff_ms = 50;
  policy.max_backoff_ms = 120000;
  EXPECT_EQ(retry_backoff_ms(policy, 19), 120000u);

  policy.client_error_body_max_chars = 10;
  DiagnosticPreview preview{502, std::string(25, 'b')};
  EXPECT_EQ(append_diagnostic_to_client_error("err", preview, policy),
            "err\n\n--- 网关响应 HTTP 502（截断，见设置 httpRetry.clientErrorBodyMaxChars）---\n" + std::string(10, 'b') +
                "\n... <truncated, total 25 chars>");
  policy.attach_error_body_to_client = false;
  EXPECT_EQ(append_diagnostic_to_client_error("err", preview, policy), "err");

  EXPECT_EQ(try_usage_prompt_from_stream_deserialize_error(R"(bad chunk {"usage":{"prompt_tokens":1234}} more)"), 1234u);
  EXPECT_EQ(try_usage_prompt_from_stream_deserialize_error("usage without braces"), std::nullopt);
}

TEST(StreamDeltas, TextParts) {
  auto parts = extract_stream_delta_parts(Json::parse(R"({"choices":[{"delta":{"content":"","refusal":"no","reasoning_content":"","reasoning":"r"}}]})"));
  EXPECT_EQ(parts.content, "no");
  EXPECT_EQ(parts.reasoning, "r");
  parts = extract_stream_delta_parts(Json::parse(R"({"choices":[{"message":{"content":"c","reasoning_content":"x"}}]})"));
  EXPECT_EQ(parts.content, "c");
  EXPECT_EQ(parts.reasoning, "");
  parts = extract_stream_delta_parts(Json::parse(R"({"choices":[]})"));
  EXPECT_TRUE(parts.content.empty() && parts.reasoning.empty());
  EXPECT_FALSE(delta_role_is_assistant_json(Json::parse(R"({"choices":[]})")));
  EXPECT_EQ(finish_reason_meta_label(parse_finish_reason_json(Json::parse(R"({"finish_reason":"tool_calls"})"))),
            "tool_calls");
  EXPECT_EQ(parse_finish_reason_json(Json::parse(R"({"finish_reason":"eos"})")), std::nullopt);
}

TEST(StreamDeltas, ToolCallsAssembledAcrossChunks) {
  std::vector<StreamToolCallAccumulator> slots;
  auto chunk = [](const char* calls) {
    return Json::parse(std::string(R"({"choices":[{"delta":{"tool_calls":)") + calls + "}}]}");
  };
  append_stream_tool_call_chunks(slots, parse_delta_tool_calls_json(chunk(
      R"([{"index":0,"id":"c1","function":{"name":"get_","arguments":"{\"q\":"}}])")));
  append_stream_tool_call_chunks(slots, parse_delta_tool_calls_json(chunk(
      R"([{"index":0,"function":{"name":"weather","arguments":"1}"}},{"index":2,"function":{"name":"b","arguments":""}},{"index":"bad"}])")));
  auto calls = finalize_stream_tool_calls(slots);
  ASSERT_TRUE(calls) << calls.error();
  ASSERT_EQ(calls->size(), 2u);
  EXPECT_EQ((*calls)[0], (ApiToolCall{"c1", "function", {"get_weather", R"({"q":1})"}}));
  EXPECT_EQ((*calls)[1], (ApiToolCall{"stream_tool_call_2", "function", {"b", "{}"}}));

  slots = {StreamToolCallAccumulator{"cut", R"({"a":)", std::nullopt}};
  auto broken = finalize_stream_tool_calls(slots);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().starts_with("tool_call `cut` 的 arguments 无法归一化为合法 JSON object：")) << broken.error();
}

TEST(StreamDeltas, FarOffToolCallIndexIsDroppedWithoutGrowingTheList) {
  std::vector<StreamToolCallAccumulator> slots;
  auto feed = [&](const std::string& calls) {
    append_stream_tool_call_chunks(
        slots, parse_delta_tool_calls_json(Json::parse(R"({"choices":[{"delta":{"tool_calls":)" + calls + "}}]}")));
  };
  feed(R"([{"index":0,"id":"c0","function":{"name":"a","arguments":"{}"}}])");
  feed(R"([{"index":4294967295,"id":"evil","function":{"name":"x","arguments":"{}"}}])");
  EXPECT_EQ(slots.size(), 1u);
  feed(R"([{"index":1,"id":"c1","function":{"name":"b","arguments":"{}"}}])");
  // The widest accepted jump lands exactly kMaxToolCallIndexGap past the end;
  // one more is refused.
  feed(fmt::format(R"([{{"index":{},"function":{{"name":"far"}}}}])", 2 + kMaxToolCallIndexGap));
  ASSERT_EQ(slots.size(), 3 + kMaxToolCallIndexGap);
  feed(fmt::format(R"([{{"index":{},"function":{{"name":"too_far"}}}}])", slots.size() + kMaxToolCallIndexGap + 1));
  EXPECT_EQ(slots.size(), 3 + kMaxToolCallIndexGap);

  auto calls = finalize_stream_tool_calls(slots);
  ASSERT_TRUE(calls) << calls.error();
  std::vector<std::string> names;
  for (const ApiToolCall& c : *calls) names.push_back(c.id + ":" + c.function.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c0:a", "c1:b", fmt::format("stream_tool_call_{}:far", 2 + kMaxToolCallIndexGap)}));
}

TEST(StreamDeltas, ArgumentNormalisation) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ", "{}"},
      {"null", R"({"_raw":null})"},
      {"[1,2]", R"({"_raw":[1,2]})"},
      {R"("{\"q\":1}")", R"({"_raw":"{\"q\":1}"})"},
      {R"({"b":1,"a":{"d":2,"c":3}})", R"({"a":{"c":3,"d":2},"b":1})"},
      {R"({"name":"search","arguments":"{\"q\":\"x\"}"})", R"({"q":"x"})"},
      {R"({"arguments":{"q":"x"}})", R"({"q":"x"})"},
      {R"({"name":"other","arguments":{"q":"x"}})", R"({"arguments":{"q":"x"},"name":"other"})"},
      {R"({"arguments":{"q":"x"},"extra":1})", R"({"arguments":{"q":"x"},"extra":1})"},
  };
  for (const auto& [in, out] : cases) {
    auto got = normalize_tool_call_arguments_for_dispatch("search", in);
    ASSERT_TRUE(got) << in;
    EXPECT_EQ(*got, out) << in;
  }
  // A model's arguments nested past the parser's limit fail like any malformed JSON.
  EXPECT_EQ(normalize_tool_call_arguments_for_dispatch("search", std::string(100000, '[')).error(),
            "recursion limit exceeded");
  EXPECT_EQ(extract_json_object_slice("Result: {'a':1} done"), "{'a':1}");
  EXPECT_EQ(extract_json_object_slice(" } x { "), "} x {");
}

}  // namespace
}  // namespace kyv::ai_client
