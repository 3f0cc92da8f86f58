// The loop's building blocks: the message list, the layer swap, queued media,
// the results message and the gate's nudge.
#include <gtest/gtest.h>

#include "ai_client/make_tool.h"
#include "rag_turn/turn_loop.h"
#include "vector_store/pending_media.h"

namespace kyv::vector_store {
namespace {

TEST(LoopParts, MessageListMarksOnlyLowerCaseAssistantTurnsAsAnswers) {
  const std::vector<RagChatTurn> history{
      {"user", "问", std::vector<std::string>{"https://x/a.png"}, "2026-01-02T03:04:05Z"},
      {"assistant", "答", std::nullopt, "2026-01-02T03:04:06Z"},
      {"Assistant", "大写", std::nullopt, "2026-01-02T03:04:07Z"},
      {"system", "系统", std::nullopt, std::nullopt},
  };
  const Json messages = build_turn_messages("BOOT", history, "USER", {"https://x/q.png"});
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"], "BOOT");
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_TRUE(messages[1]["content"].is_array());  // text and the image
  EXPECT_NE(messages[1].dump().find("【发送时间："), std::string::npos);
  EXPECT_EQ(messages[2], (Json{{"role", "assistant"}, {"content", "答"}}));
  EXPECT_EQ(messages[3]["role"], "user");
  EXPECT_EQ(messages[3]["content"], "大写");  // "Assistant" is not stamped, yet sent as the user's
  EXPECT_EQ(messages[4]["content"], "系统");
  EXPECT_NE(messages[5].dump().find("https://x/q.png"), std::string::npos);
  EXPECT_EQ(build_turn_messages("B", {}, "U", {}).size(), 2u);
}

TEST(LoopParts, TheLayerSwapHappensOnceAndOnlyOnASystemMessage) {
  Json messages = Json::array({Json{{"role", "system"}, {"content", "boot"}}, Json{{"role", "user"}, {"content", "q"}}});
  bool pending = true;
  rag_maybe_expand_system_after_tool_round(messages, std::string("full"), &pending, /*stay_on_boot=*/true);
  EXPECT_TRUE(pending);
  EXPECT_EQ(messages[0]["content"], "boot");
  rag_maybe_expand_system_after_tool_round(messages, std::nullopt, &pending, false);
  EXPECT_TRUE(pending);
  rag_maybe_expand_system_after_tool_round(messages, std::string("full"), &pending, false);
  EXPECT_FALSE(pending);
  EXPECT_EQ(messages[0]["content"], "full");

  Json no_system = Json::array({Json{{"role", "user"}, {"content", "q"}}});
  bool still = true;
  rag_maybe_expand_system_after_tool_round(no_system, std::string("full"), &still, false);
  EXPECT_TRUE(still);
  EXPECT_EQ(no_system.size(), 1u);
}

TEST(LoopParts, QueuedMediaBecomeOneUserMessage) {
  Json messages = Json::array();
  rag_inject_pending_vision_user_message("lp-media", messages);
  EXPECT_TRUE(messages.empty());
  rag_pending_vision_media::push("lp-media", "data:image/png;base64,AAAA");
  rag_pending_vision_media::push("lp-media", "data:video/mp4;base64,BBBB");
  rag_inject_pending_vision_user_message("lp-media", messages);
  ASSERT_EQ(messages.size(), 1u);
  const std::string dump = messages[0].dump();
  EXPECT_NE(dump.find(std::string(kPendingMediaText)), std::string::npos);
  EXPECT_LT(dump.find("AAAA"), dump.find("BBBB"));
  EXPECT_TRUE(rag_pending_vision_media::drain("lp-media").empty());
}

TEST(LoopParts, ResultsMessageAndNudges) {
  Json messages = Json::array();
  rag_push_xml_tool_results_user_message(messages, {"[a] 1", "[b] 2\n多行"});
  rag_push_xml_tool_results_user_message(messages, {});
  EXPECT_EQ(messages[0]["content"], "【工具执行结果】\n[a] 1\n[b] 2\n多行\n\n请根据上述结果继续回答用户，或调用其他工具。");
  EXPECT_EQ(messages[1]["content"], "【工具执行结果】\n\n\n请根据上述结果继续回答用户，或调用其他工具。");

  using tool_runtime_core::ToolCallRejection;
  EXPECT_EQ(rag_gate_tool_result_message(ToolCallRejection::UnknownTool, "Zz", {}),
            "（tool_call_reliability: 工具 `Zz` 不在本回合白名单内。允许：（无））");
  const tools_config::ToolDefinitions tools{
      ai_client::make_tool("a", "", SortedJson::parse(R"({"type":"object","properties":{"q":{"type":"string"}},"required":["q"]})"))};
  auto gated = rag_gate_xml_tool_call("a", Json::object(), tools);
  ASSERT_TRUE(std::holds_alternative<tool_runtime_core::ToolCallRejection>(gated));
  EXPECT_EQ(std::get<tool_runtime_core::ToolCallRejection>(gated), ToolCallRejection::EmptyArgsSuspect);
  auto passed = rag_gate_xml_tool_call("a", Json{{"q", "x"}}, tools);
  ASSERT_TRUE(std::holds_alternative<SortedJson>(passed));
  EXPECT_EQ(std::get<SortedJson>(passed)["q"], "x");
  EXPECT_EQ(rag_gate_tool_result_message(ToolCallRejection::UnknownTool, "Zz", tools),
            "（tool_call_reliability: 工具 `Zz` 不在本回合白名单内。允许：a）");
}

}  // namespace
}  // namespace kyv::vector_store
