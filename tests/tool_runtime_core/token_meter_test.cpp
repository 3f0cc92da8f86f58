#include "tool_runtime_core/token_meter.h"

#include <gtest/gtest.h>

#include "tool_runtime/token_meter.h"

namespace kyv::tool_runtime_core {
namespace {

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(TokenEstimators, TextTable) {
  const DefaultEstimator fallback;
  const tool_runtime::AiClientEstimator client;
  struct Row {
    std::string text;
    std::uint64_t default_tokens;
    std::uint64_t client_tokens;
  };
  const std::vector<Row> rows = {
      {"", 0, 0},
      {"abcd", 1, 1},
      {"abcde", 2, 2},
      {"é", 1, 1},
      {"中", 1, 1},
      {"中文", 2, 2},
      {repeat("中", 33), 33, 20},
      {repeat("中", 66), 66, 41},
      {"ひらがなカタカナ", 8, 4},      // kana weigh 1 here, 1/2.2 in the client's estimate
      {"한국어", 3, 2},                // Hangul likewise
      {"ＡＢ。", 3, 2},                // full-width forms and CJK punctuation
      {std::string(8192, ' '), 2048, 2048},
      {"\xF0\xA0\x80\x80", 1, 1},     // CJK extension B: 1/4 here, 1/1.65 there
      {repeat("\xF0\xA0\x80\x80", 8), 2, 5},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(fallback.measure_text(row.text), row.default_tokens) << row.text;
    EXPECT_EQ(client.measure_text(row.text), row.client_tokens) << row.text;
  }
}

TEST(TokenEstimators, MessagesTable) {
  const DefaultEstimator fallback;
  const tool_runtime::AiClientEstimator client;
  struct Row {
    const char* label;
    std::string messages;  // the request's "messages" array
    std::uint64_t default_tokens;
    std::uint64_t client_tokens;
  };
  const std::vector<Row> rows = {
      {"empty", "[]", 0, 0},
      {"not a list", "{}", 0, 0},
      {"developer and function",
       R"([{"role":"developer","content":"abcdefgh"},{"role":"function","content":"abcd","name":"f"}])", 0, 0},
      {"text and image",
       R"([{"role":"user","content":[{"type":"text","text":"abcd"},
           {"type":"image_url","image_url":{"url":"https://a.b/x.png","detail":"auto"}}]}])",
       1, 1 + 5 + 1200},
      {"text and video",
       R"([{"role":"user","content":[{"type":"text","text":"abcd"},
           {"type":"image_url","image_url":{"url":"https://a.b/x.MP4?t=1#f","detail":null}}]}])",
       1, 1 + 6 + 9500},
      {"audio", R"([{"role":"user","content":[{"type":"input_audio","input_audio":{"data":")" + std::string(40000, 'A') +
                    R"(","format":"wav"}}]}])",
       0, 1600},
      {"system and tool parts count 0",
       R"([{"role":"system","content":[{"type":"text","text":"abcdefgh"}]},
           {"role":"tool","tool_call_id":"c","content":[{"type":"text","text":"abcdefgh"}]}])",
       0, 0},
      {"assistant tool call",
       R"([{"role":"assistant","tool_calls":[{"id":"id-not-counted","type":"function",
           "function":{"name":"search","arguments":"{\"q\":\"x\"}"}}]}])",
       5, 5},
      {"assistant parts count 0", R"([{"role":"assistant","content":[{"type":"text","text":"abcdefgh"}]}])", 0, 0},
      {"texts of every counted role",
       R"([{"role":"system","content":"abcd"},{"role":"user","content":"中文"},
           {"role":"tool","tool_call_id":"c","content":"abcde"},{"role":"assistant","content":"中文中文"}])",
       1 + 2 + 2 + 4, 1 + 2 + 2 + 3},
  };
  for (const auto& row : rows) {
    const Json messages = Json::parse(row.messages);
    EXPECT_EQ(fallback.measure_messages(messages), row.default_tokens) << row.label;
    EXPECT_EQ(client.measure_messages(messages), row.client_tokens) << row.label;
  }
}

}  // namespace
}  // namespace kyv::tool_runtime_core
