// The model-and-tool loop over /ipc/invoke: native and text tool calls
// through the gate and fake registry tools, the layer swap, duplicates, the
// round limit, output-length continuation, cancels and the final answer.
#include <gtest/gtest.h>

#include "loop_fixture.h"

namespace kyv::vector_store {
namespace {

bool has_description_in_parameters(const Json& request) {
  for (const auto& tool : request["tools"])
    if (tool["function"]["parameters"].dump().find("description") != std::string::npos) return true;
  return false;
}

TEST_F(ModelLoopTest, PlainQuestionIsAnsweredOnTheBootLayerWithBothDoneEvents) {
  server_.push_chat({.content = "答案在此。"});
  EXPECT_EQ(ask("q1", "这周做了什么？"), (Json{{"ok", true}, {"value", nullptr}}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 1u);
  const Json& messages = requests[0]["messages"];
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[0]["content"].get<std::string>().find("DEFERRED"), std::string::npos);
  const std::string user = messages[1]["content"];
  EXPECT_TRUE(user.starts_with("【本轮上下文】\n")) << user;
  EXPECT_TRUE(user.ends_with("】\n这周做了什么？")) << user;
  EXPECT_FALSE(has_description_in_parameters(requests[0]));

  settle("m-q1");
  const auto done = events_->named("rag-answer-done");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].payload.size(), 7u);
  EXPECT_EQ(done[1].payload.dump(), R"(["q1","答案在此。",false,[],"assistant",[]])");
  const auto traces = events_->named("agent-trace");
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[1].payload["label"], "模型生成了内部摘要");
  EXPECT_EQ(traces[1].payload["detail"], "答案在此。");
  const auto ready = trace_named("q1", "latency_marker");
  ASSERT_FALSE(ready.empty());
  EXPECT_EQ(ready[0]["detail"].dump(), R"({"fastLane":null,"historyTurns":0,"messageCount":2,"toolCount":2})");
  EXPECT_EQ(trace_names("q1").back(), "run_completed");
}

TEST_F(ModelLoopTest, NativeCallsAreGatedDispatchedAndAnsweredInOrder) {
  server_.push_chat({.tool_calls = {{"call-1", "fs_read", R"({"q":"天气"})"}, {"call-2", "Zz", R"({"x":1})"}},
                     .stream_pieces = 4});
  server_.push_chat({.content = "完成"});
  EXPECT_EQ(ask("n1", "查一下"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(tool_calls(), std::vector<std::string>{R"(fs_read {"q":"天气"})"});
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 2u);
  const Json& messages = requests[1]["messages"];
  ASSERT_EQ(messages.size(), 5u) << messages.dump();
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[2]["tool_calls"].size(), 2u);
  EXPECT_EQ(messages[3]["role"], "tool");
  EXPECT_EQ(messages[3]["tool_call_id"], "call-1");
  EXPECT_EQ(messages[3]["content"], "fs_read found 天气");
  EXPECT_EQ(messages[4]["tool_call_id"], "call-2");
  EXPECT_EQ(messages[4]["content"], "（tool_call_reliability: 工具 `Zz` 不在本回合白名单内。允许：fs_read, web_search）");
  // After the tool round: the full layer and the tools with their descriptions.
  EXPECT_NE(messages[0]["content"].get<std::string>().find("DEFERRED"), std::string::npos);
  EXPECT_TRUE(has_description_in_parameters(requests[1]));
  EXPECT_FALSE(has_description_in_parameters(requests[0]));

  EXPECT_EQ(trace_named("n1", "tool_call_requested").size(), 2u);
  std::vector<std::string> policies;
  for (const auto& e : trace_named("n1", "tool_policy_decided"))
    policies.push_back(fmt::format("{} {} {} {}", e["toolName"].get<std::string>(), e["policy"].get<std::string>(),
                                   e["decision"].get<std::string>(), e["reason"].dump()));
  EXPECT_EQ(policies, (std::vector<std::string>{"fs_read role_tool_allowlist allow null",
                                                "fs_read schema_validation allow null",
                                                R"(Zz role_tool_allowlist deny "unknown_tool")"}));
  const auto completed = trace_named("n1", "tool_call_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["status"], "ok");
  EXPECT_EQ(completed[0]["resultChars"], 16);  // characters of "fs_read found 天气"
}

TEST_F(ModelLoopTest, ARepeatedCallIsRefusedAndTextCallsAreRunToo) {
  server_.push_chat({.tool_calls = {{"c1", "fs_read", R"({"q":"a"})"}}});
  server_.push_chat({.tool_calls = {{"c2", "fs_read", R"({"q":"a"})"}}});
  server_.push_chat({.content = "<tool_call>{\"name\":\"web_search\",\"arguments\":{\"q\":\"b\"}}</tool_call>"});
  server_.push_chat({.content = "好了"});
  EXPECT_EQ(ask("d1", "查"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(tool_calls(), (std::vector<std::string>{R"(fs_read {"q":"a"})", R"(web_search {"q":"b"})"}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 4u);
  const Json& third = requests[2]["messages"];
  const std::string notice = third.back()["content"];
  EXPECT_TRUE(notice.starts_with("（禁止再次调用工具 `fs_read`")) << notice;
  const auto completed = trace_named("d1", "tool_call_completed");
  ASSERT_EQ(completed.size(), 3u);
  EXPECT_EQ(completed[1]["status"], "duplicate");
  EXPECT_EQ(completed[2]["toolCallId"], "xml-0-web_search");

  const Json& fourth = requests[3]["messages"];
  const size_t n = fourth.size();
  EXPECT_EQ(fourth[n - 2]["role"], "assistant");
  EXPECT_EQ(fourth[n - 2]["content"], "<tool_call>{\"name\":\"web_search\",\"arguments\":{\"q\":\"b\"}}</tool_call>");
  EXPECT_EQ(fourth[n - 1]["content"], "【工具执行结果】\n[web_search] web_search found b\n\n请根据上述结果继续回答用户，或调用其他工具。");
}

TEST_F(ModelLoopTest, RoundLimitForcesAFinalAnswerWithoutTools) {
  env_.set("KYV_TOOL_REACT_MAX_LOOPS", "8");
  std::atomic<int> n{0};
  server_.set_default(kChatRoute, [&](const testing::FakeRequest& request) {
    if (!request.json().contains("tools"))
      return FakeReply::sse_json(fake::stream_chunks({.content = "到此为止"}));
    const int i = ++n;
    return FakeReply::sse_json(
        fake::stream_chunks({.tool_calls = {{fmt::format("c{}", i), "fs_read", fmt::format(R"({{"q":"{}"}})", i)}}}));
  });
  EXPECT_EQ(ask("r1", "一直查"), (Json{{"ok", true}, {"value", nullptr}}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 9u);
  for (size_t i = 0; i < 8; ++i) EXPECT_TRUE(requests[i].contains("tools")) << i;
  EXPECT_FALSE(requests[8].contains("tools"));
  // (The post-round advisory narrows the tools near the limit, so not every
  // round's call runs.)
  EXPECT_FALSE(tool_calls().empty());
  settle("m-r1");
  const auto done = events_->named("rag-answer-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload.size(), 7u);  // the client's own
  const auto completed = trace_named("r1", "run_completed");
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0]["summary"], "到此为止");
}

// A round with nothing to show and no tool call is an error, never an empty
// answer: no done event, "rag-answer-error", "run_failed", no reply.
TEST_F(ModelLoopTest, AnAnswerWithNothingToShowFails) {
  const std::pair<const char*, FakeReply> replies[] = {
      {"e1", FakeReply::sse_json(fake::stream_chunks({.content = " \n "}))},
      {"e2", FakeReply::sse({"not json", "{\"choices\":7}"})},
      {"e3", FakeReply::sse_json(fake::stream_chunks({.content = R"(<tool_call>{"name":"fs_read","arguments":{"q")"}))},
  };
  const Json failed{{"ok", false}, {"error", "模型没有返回可显示正文"}};
  for (const auto& [id, reply] : replies) {
    server_.push(kChatRoute, reply);
    EXPECT_EQ(ask(id, "说点什么"), failed) << id;
    EXPECT_EQ(trace_names(id).back(), "run_failed") << id;
  }
  server_.push(kChatRoute, FakeReply::sse_json(fake::stream_chunks({.content = ""})));
  EXPECT_EQ(invoke("rag_comment_ask", {{"requestId", "e4"}, {"question", "评一下"}}), failed);
  settle("m-e");
  EXPECT_TRUE(events_->named("rag-answer-done").empty());
  const auto errors = events_->named("rag-answer-error");
  ASSERT_EQ(errors.size(), 3u);
  for (const auto& e : errors) EXPECT_EQ(e.payload[1], "模型没有返回可显示正文");
  EXPECT_TRUE(tool_calls().empty());
}

TEST_F(ModelLoopTest, AnswerCutAtTheLengthLimitIsContinued) {
  server_.push_chat({.content = "AB", .finish_reason = "length"});
  server_.push_chat({.content = "CD"});
  auto slot_reply = invoke("rag_comment_ask", {{"requestId", "l1"}, {"question", " 写长文 "}});
  EXPECT_EQ(slot_reply, (Json{{"ok", true}, {"value", "ABCD"}}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 2u);
  const Json& messages = requests[1]["messages"];
  EXPECT_EQ(messages[messages.size() - 2]["content"], "AB");
  EXPECT_EQ(messages.back()["content"],
            "【输出因模型长度上限被截断，请继续】\n请从上一段 assistant 正文的最后一个字符之后继续回答；不要重复已给出的段落。\n"
            "必要时可继续调用工具。\n用户问题：\n写长文");
  settle("m-l1");
  EXPECT_TRUE(events_->named("rag-answer-done").empty());
}

TEST_F(ModelLoopTest, CancelDuringTheSecondRoundEndsTheTurnAsCancelled) {
  server_.push_chat({.tool_calls = {{"c1", "fs_read", R"({"q":"x"})"}}});
  FakeReply slow = FakeReply::sse_json(fake::stream_chunks({.content = std::string(60, 'y'), .stream_pieces = 30}));
  slow.chunk_delay = std::chrono::milliseconds(50);
  server_.push(kChatRoute, slow);
  auto running = std::async(std::launch::async, [&] { return ask("k2", "慢慢答"); });
  ASSERT_TRUE(events_->wait_until([](const auto& events) {
    for (const auto& e : events)
      if (e.name == "rag-answer-chunk" && e.payload[0] == "k2") return true;
    return false;
  }));
  EXPECT_EQ(invoke("cancel_rag_request", {{"requestId", "k2"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(running.get(), (Json{{"ok", true}, {"value", nullptr}}));
  settle("m-k2");
  ASSERT_EQ(events_->named("rag-answer-cancelled").size(), 1u);
  const auto names = trace_names("k2");
  EXPECT_EQ(names.back(), "run_cancelled") << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "run_failed"), 0);
}

}  // namespace
}  // namespace kyv::vector_store
