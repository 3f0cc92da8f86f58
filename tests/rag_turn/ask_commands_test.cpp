// The two question commands over /ipc/invoke, with the fake model server and
// the events on /ipc/events: the greeting lane, the continuation, cancels,
// model failures and the argument checks.
#include <gtest/gtest.h>

#include <future>
#include <set>

#include "agent/runtime_events.h"
#include "rag_turn/commands.h"
#include "ask_fixture.h"
#include "prompt/sections.h"

namespace kyv::vector_store {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(AskCommandsTest, GreetingStreamsThroughTheFastLane) {
  server_.push_chat({.content = "你好！很高兴见到你。", .stream_pieces = 3});
  const Json reply = invoke("rag_ask_unified", {{"requestId", "g1"}, {"question", "hi！"}, {"currentSessionId", "desktop:s1"}});
  EXPECT_EQ(reply, (Json{{"ok", true}, {"value", nullptr}}));

  ASSERT_EQ(server_.requests(kChatRoute).size(), 1u);
  EXPECT_EQ(server_.requests(kChatRoute)[0].json()["stream"], true);
  EXPECT_EQ(SortedJson(sent_messages()), SortedJson(Json::array({system(
                                 "你是 KYV 的第一助手。用户当前只是在寒暄。请用自然、友好、简短的中文回应，不超过两句；不要调用工具、介绍功能或展开任务。"),
                                          user("hi！")})));
  settle("m-g1");
  EXPECT_EQ(event_names("g1", {"rag-answer-chunk", "rag-answer-done"}),
            (std::vector<std::string>{"rag-answer-chunk", "rag-answer-done"}));
  const auto done = events_->named("rag-answer-done");
  ASSERT_EQ(done.size(), 1u);
  ASSERT_EQ(done[0].payload.size(), 7u);
  EXPECT_EQ(done[0].payload[1], "你好！很高兴见到你。");
  EXPECT_EQ(done[0].payload[2], false);
  EXPECT_EQ(done[0].payload[4], "assistant");

  const std::vector<Json> lines = trace("g1");
  EXPECT_EQ(trace_names("g1"),
            (std::vector<std::string>{"run_started", "prompt_built", "latency_marker:prompt_ready", "checkpoint_saved",
                                      "latency_marker:provider_open", "latency_marker:first_delta",
                                      "latency_marker:completed", "run_completed"}));
  ASSERT_EQ(lines.size(), 8u);
  std::uint64_t elapsed = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["seq"], i + 1);
    EXPECT_EQ(lines[i]["runId"], "rag:g1");
    EXPECT_EQ(lines[i]["schemaVersion"], "1");
    if (lines[i]["event"] == "latency_marker") {
      EXPECT_GE(lines[i]["elapsedMs"].get<std::uint64_t>(), elapsed);
      elapsed = lines[i]["elapsedMs"].get<std::uint64_t>();
    }
  }
  auto without_common = [](Json line) {
    for (const char* key : {"event", "runId", "schemaVersion", "seq", "ts", "elapsedMs"}) line.erase(key);
    return line.dump();
  };
  EXPECT_EQ(without_common(lines[0]),
            R"({"kind":"rag_chat","roleId":"assistant","scope":{"requestId":"g1","sessionId":"desktop:s1"},"state":"running"})");
  EXPECT_EQ(without_common(lines[1]), R"({"roleId":"assistant","toolIds":[]})");
  EXPECT_EQ(without_common(lines[2]),
            R"({"detail":{"fastLane":"desktop_greeting","historyTurns":0,"toolCount":0},"stage":"prompt_ready"})");
  EXPECT_EQ(without_common(lines[3]),
            R"({"artifactRefs":{"checkpointRef":"agent-run-checkpoint.json"},"checkpointRef":"agent-run-checkpoint.json","state":"checkpointed"})");
  EXPECT_EQ(lines[6]["detail"], (Json{{"summaryChars", 10}}));
  EXPECT_EQ(without_common(lines[7]), R"({"state":"completed","summary":"你好！很高兴见到你。"})");
  const std::string checkpoint =
      testing::read_file(testing::rag_run_folder(env_.app_data(), "g1") / "agent-run-checkpoint.json");
  EXPECT_EQ(checkpoint, R"({
  "schemaVersion": "1",
  "runId": "rag:g1",
  "kind": "rag_chat",
  "scope": {
    "requestId": "g1",
    "sessionId": "desktop:s1"
  },
  "state": "checkpointed",
  "artifactRefs": {
    "checkpointRef": "agent-run-checkpoint.json"
  }
})");
  EXPECT_EQ(testing::rag_run_folder(env_.app_data(), "g1"),
            env_.app_data() / "runtime-runs" / "rag-chat" / "desktop_s1" / "g1");
}

TEST_F(AskCommandsTest, ContinuationSendsHistoryAndTheFixedRequestButNotTheQuestion) {
  const Json args = {{"requestId", "c1"},
                     {"question", "请继续"},
                     {"continueLast", true},
                     {"history", Json::array({Json{{"role", "user"}, {"content", "写一首诗"}, {"sentAt", "2026-01-02T03:04:05Z"}},
                                              Json{{"role", "assistant"}, {"content", "床前明月光"}}})},
                     {"currentSessionId", "desktop:s1"}};
  server_.push_chat({.content = "疑是地上霜"});
  EXPECT_EQ(invoke("rag_ask_unified", args), (Json{{"ok", true}, {"value", nullptr}}));
  const Json messages = sent_messages();
  ASSERT_EQ(messages.size(), 4u) << messages.dump();
  EXPECT_EQ(SortedJson(messages[0]), SortedJson(system("你正在继续输出上一段回答。请从上一句结尾处接着写，不要重复已有内容。只输出续写内容。")));
  const std::string first = messages[1]["content"];
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_TRUE(first.starts_with("【发送时间：")) << first;
  EXPECT_TRUE(first.ends_with("】\n写一首诗")) << first;
  EXPECT_EQ(SortedJson(messages[2]), SortedJson(Json{{"role", "assistant"}, {"content", "床前明月光"}}));
  EXPECT_EQ(SortedJson(messages[3]), SortedJson(user("用户说：继续。请接着上一段回答继续输出。")));
  EXPECT_EQ(messages.dump().find("请继续"), std::string::npos);
  settle("m-c1");
  const auto done = events_->named("rag-answer-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload[2], true);
  EXPECT_EQ(trace_names("c1").back(), "run_completed");

  // Through the comment panel: the answer comes back trimmed, without events.
  Json comment = args;
  comment["requestId"] = "c2";
  server_.push_chat({.content = "  疑是地上霜\n"});
  EXPECT_EQ(invoke("rag_comment_ask", comment), (Json{{"ok", true}, {"value", "疑是地上霜"}}));
  comment["requestId"] = "c3";
  server_.push_chat({.content = " \n "});
  EXPECT_EQ(invoke("rag_comment_ask", comment), (Json{{"ok", false}, {"error", "无回复"}}));
  settle("m-c3");
  // No answer events; the stream preview of its session still mirrors it.
  EXPECT_EQ(event_names("c2", {"rag-answer-chunk", "rag-answer-done", "rag-stream-preview"}),
            std::vector<std::string>{"rag-stream-preview"});
}

TEST_F(AskCommandsTest, CancelledGreetingRepliesNullAndRecordsTheCancel) {
  FakeReply slow = FakeReply::sse_json(fake::stream_chunks({.content = std::string(60, 'x'), .stream_pieces = 30}));
  slow.chunk_delay = std::chrono::milliseconds(50);
  server_.push(kChatRoute, slow);
  auto running = std::async(std::launch::async, [&] {
    return invoke("rag_ask_unified", {{"requestId", "g2"}, {"question", "hello"}, {"currentSessionId", "desktop:s1"}});
  });
  ASSERT_TRUE(events_->wait_until([](const auto& events) {
    for (const auto& e : events)
      if (e.name == "rag-answer-chunk" && e.payload[0] == "g2") return true;
    return false;
  }));
  EXPECT_EQ(invoke("cancel_rag_request", {{"requestId", "g2"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(running.get(), (Json{{"ok", true}, {"value", nullptr}}));
  settle("m-g2");
  const auto cancelled = events_->named("rag-answer-cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].payload, "g2");
  EXPECT_TRUE(events_->named("rag-answer-done").empty());
  const auto names = trace_names("g2");
  EXPECT_EQ(names.back(), "run_cancelled") << ::testing::PrintToString(names);
  EXPECT_EQ(trace("g2").back()["reason"], "user_cancelled");
  EXPECT_EQ(trace("g2").back()["state"], "cancelled");
  EXPECT_FALSE(contains(names, "run_failed"));
  // The clock ended with the run: a late marker writes nothing.
  agent::runtime_events::append_rag_latency_marker_for_request(app(), "g2", "first_delta", Json::object());
  agent::runtime_events::append_rag_latency_marker_for_request(app(), "g2", "late", Json::object());
  EXPECT_EQ(trace_names("g2"), names);
}

TEST_F(AskCommandsTest, FailingModelRejectsWithTheClientsText) {
  routes_->policy.max_retries = 1;
  server_.set_default(kChatRoute, FakeReply::error(500, "model exploded", "server_error"));
  const Json reply = invoke("rag_ask_unified", {{"requestId", "f1"}, {"question", "hi"}, {"currentSessionId", "desktop:s1"}});
  ASSERT_EQ(reply["ok"], false) << reply.dump();
  const std::string error = reply["error"];
  EXPECT_NE(error.find("500"), std::string::npos) << error;
  settle("m-f1");
  const auto errors = events_->named("rag-answer-error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].payload[1], error);
  const auto names = trace_names("f1");
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(std::count(names.begin(), names.end(), "run_failed"), 1);
  EXPECT_EQ(names.back(), "run_failed");
  EXPECT_EQ(trace("f1").back()["errorCode"], "rag_request_exited_without_terminal_event");
  EXPECT_EQ(trace("f1").back()["message"], "RAG request exited before a terminal runtime event was recorded");
}

TEST_F(AskCommandsTest, ArgumentsAreCheckedBeforeTheTurnStarts) {
  const Json missing_content = invoke("rag_ask_unified", {{"requestId", "a1"}, {"question", "q"},
                                                          {"history", Json::array({Json{{"role", "user"}}})}});
  ASSERT_EQ(missing_content["ok"], false);
  EXPECT_NE(missing_content["error"].get<std::string>().find("missing field `content`"), std::string::npos);
  const Json bad_cursor = invoke("rag_ask_unified", {{"requestId", "a2"}, {"question", "q"}, {"cursorContext", "x"}});
  ASSERT_EQ(bad_cursor["ok"], false);
  EXPECT_NE(bad_cursor["error"].get<std::string>().find("cursorContext"), std::string::npos);
  EXPECT_TRUE(trace("a1").empty());
  EXPECT_TRUE(trace("a2").empty());
  EXPECT_TRUE(server_.requests(kChatRoute).empty());

  // Accepted shapes reach the turn, which answers on the full path here.
  for (const Json& cursor : {Json{{"a", 1}}, Json::array()}) {
    const Json reply = invoke("rag_ask_unified", {{"requestId", "a3"}, {"question", "总结一下"}, {"cursorContext", cursor}});
    EXPECT_EQ(reply, (Json{{"ok", true}, {"value", nullptr}}));
  }
  // The comment panel never takes the greeting lane (no events): the model
  // gets the full prompt with tools.
  server_.clear_requests();
  EXPECT_EQ(invoke("rag_comment_ask", {{"requestId", "a4"}, {"question", "hi"}, {"currentSessionId", "desktop:s1"}}),
            (Json{{"ok", true}, {"value", "fake reply"}}));
  ASSERT_EQ(server_.requests(kChatRoute).size(), 1u);
  EXPECT_TRUE(server_.requests(kChatRoute)[0].json().contains("tools"));
  settle("m-a");
  EXPECT_EQ(event_names("a4", {"agent-trace", "rag-answer-chunk", "rag-answer-done"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace kyv::vector_store

namespace kyv::vector_store {
namespace {

TEST_F(AskCommandsTest, RoleSkillsPreviewFollowsTheScope) {
  init_database();
  const Json missing = invoke("rag_preview_role_skills_prompt", Json::object());
  ASSERT_EQ(missing["ok"], false);
  EXPECT_NE(missing["error"].get<std::string>().find("roleId"), std::string::npos);
  const std::string runtime = system_prompt_builder::build_runtime_preview_prompt(app(), "assistant");
  const std::string skills = system_prompt_builder::build_skills_section_role_body(app(), "assistant").first;
  ASSERT_NE(runtime, skills);
  EXPECT_EQ(invoke("rag_preview_role_skills_prompt", {{"roleId", "assistant"}, {"previewScope", " runtimeFull "}}),
            (Json{{"ok", true}, {"value", runtime}}));
  EXPECT_EQ(invoke("rag_preview_role_skills_prompt", {{"roleId", "assistant"}, {"previewScope", "runtimefull"}}),
            (Json{{"ok", true}, {"value", skills}}));
  EXPECT_EQ(invoke("rag_preview_role_skills_prompt", {{"roleId", "assistant"}}), (Json{{"ok", true}, {"value", skills}}));
}

}  // namespace
}  // namespace kyv::vector_store
