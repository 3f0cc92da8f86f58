// The respond finaliser's decisions and the voice-interrupt request messages.
#include <gtest/gtest.h>

#include "ai_client/tool_call_respond.h"
#include "ai_client/voice_interrupt.h"
#include "core/utf8.h"

namespace kyv::tool_call_respond {
namespace {

using Outcome = RespondFinalizerOutcome;

ApiToolCall call(std::string name, std::string arguments, std::string id = "c") {
  return ApiToolCall{std::move(id), "function", {std::move(name), std::move(arguments)}};
}

Outcome calls(std::vector<ApiToolCall> list) { return Outcome{Outcome::Calls{std::move(list)}}; }
Outcome final_text(std::string text) { return Outcome{Outcome::Final{std::move(text)}}; }

TEST(RespondFinalizer, DecidesOnTheCallsOfAnAnswer) {
  const ApiToolCall search = call("web_search", R"({"q":"x"})", "s");
  const ApiToolCall respond_ok = call("respond", R"({"message":"  答案  "})", "r");
  struct Case {
    const char* label;
    std::vector<ApiToolCall> input;
    bool enabled;
    Outcome expected;
  };
  const std::vector<Case> cases = {
      {"off keeps respond calls", {search, respond_ok}, false, calls({search, respond_ok})},
      {"empty list", {}, true, calls({})},
      {"single respond keeps the spaces", {respond_ok}, true, final_text("  答案  ")},
      {"respond with another call", {respond_ok, search}, true, calls({search})},
      {"two responds alone", {respond_ok, call("respond", R"({"message":"b"})")}, true, calls({})},
      {"name is case-sensitive", {call("Respond", R"({"message":"a"})")}, true,
       calls({call("Respond", R"({"message":"a"})")})},
      {"blank arguments", {call("respond", "  ")}, true, calls({})},
      {"empty object", {call("respond", "{}")}, true, calls({})},
      {"not an object", {call("respond", "[1]")}, true, calls({})},
      {"empty message", {call("respond", R"({"message":""})")}, true, calls({})},
      {"message not a string", {call("respond", R"({"message":3})")}, true, calls({})},
      {"not JSON", {call("respond", "message: hi")}, true, calls({})},
      {"text after the object", {call("respond", R"({"message":"a"} x)")}, true, calls({})},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_respond_finalizer(c.input, c.enabled), c.expected) << c.label;
}

TEST(RespondFinalizer, InjectsTheToolOnceAndOnlyWhenOn) {
  std::vector<ToolDefinition> tools = {ai_client::make_tool("Respond", "", SortedJson::object())};
  EXPECT_EQ(inject_respond_tool_if_enabled(tools, false), tools);

  auto with = inject_respond_tool_if_enabled(tools, true);
  ASSERT_EQ(with.size(), 2u);  // "Respond" is another tool
  EXPECT_EQ(with[1], make_respond_tool());
  EXPECT_EQ(inject_respond_tool_if_enabled(with, true), with);

  Json written = with[1];
  EXPECT_EQ(written.dump(),
            R"({"type":"function","function":{"name":"respond","description":"当你已完成所有必要工具调用、需要向用户给出最终回答时，调用此工具并传入 message。不要在仍需调用其他工具时使用 respond。",)"
            R"("parameters":{"additionalProperties":false,"properties":{"message":{"description":"给用户的最终回答正文（Markdown 可）","type":"string"}},"required":["message"],"type":"object"}}})");
}


}  // namespace
}  // namespace kyv::tool_call_respond

namespace kyv::ai_client {
namespace {

TEST(VoiceInterrupt, MessagesCarryTheTrimmedSegmentAndA320CharacterPreview) {
  Json quiet = voice_interrupt_messages("  等一下  ", std::nullopt, false);
  ASSERT_EQ(quiet.size(), 2u);
  EXPECT_EQ(quiet[0]["role"], "system");
  EXPECT_EQ(quiet[0]["content"].get<std::string>().size(), 966u);
  EXPECT_EQ(quiet[1]["role"], "user");
  EXPECT_EQ(quiet[1]["content"], "assistant_thinking=false\nassistant_recent_spoken_text=\n\n\nuser_segment=\n等一下");

  std::string spoken;
  for (int i = 0; i < 500; ++i) spoken += i < 320 ? "说" : "话";
  Json busy = voice_interrupt_messages("停", "  " + spoken, true);
  std::string user = busy[1]["content"];
  std::string expected_preview;
  for (int i = 0; i < 320; ++i) expected_preview += "说";
  EXPECT_EQ(user, "assistant_thinking=true\nassistant_recent_spoken_text=\n" + expected_preview + "\n\nuser_segment=\n停");
}

}  // namespace
}  // namespace kyv::ai_client
