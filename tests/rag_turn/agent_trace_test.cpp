#include <gtest/gtest.h>

#include "platform/headless_shell.h"
#include "rag_turn/agent_trace.h"
#include "support/run_trace_files.h"
#include "support/text.h"

namespace kyv::vector_store {
namespace {

using kyv::testing::repeat;

TEST(AgentTrace, DetailIsTrimmedAndCutAt220Characters) {
  struct Case {
    std::optional<std::string> detail;
    Json want;
  };
  const Case cases[] = {
      {std::nullopt, nullptr},
      {" \n\t ", nullptr},
      {"  done  ", "done"},
      {repeat("a", 220), repeat("a", 220)},
      {repeat("a", 221), repeat("a", 220) + "…"},
      {repeat("中", 220), repeat("中", 220)},
      {" " + repeat("中", 221), repeat("中", 220) + "…"},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> detail;
    if (c.detail) detail = *c.detail;
    const Json payload = agent_trace_payload(" r1", "note", " 标签 ", detail, "done");
    EXPECT_EQ(payload["detail"], c.want);
    // Keys in byte order; request id and label untrimmed.
    EXPECT_EQ(payload.dump().substr(0, 10), R"({"detail":)");
    EXPECT_EQ(payload["requestId"], " r1");
    EXPECT_EQ(payload["label"], " 标签 ");
  }
  EXPECT_EQ(agent_trace_payload("r", "phase", "l", "d", "start").dump(),
            R"({"detail":"d","kind":"phase","label":"l","requestId":"r","status":"start"})");
}

TEST(AgentTrace, BlankRequestIdOrLabelSendsNothing) {
  platform::HeadlessShell shell;
  std::vector<platform::Event> events;
  shell.subscribe([&](const platform::Event& e) { events.push_back(e); });
  const doc_store::AppHandle app{&shell, nullptr};
  emit_agent_trace(app, "r1", "phase", "  ", "d", "start");
  emit_agent_trace(app, " ", "phase", "分析", "d", "start");
  emit_agent_trace(app, "r1", "phase", "分析", std::nullopt, "start");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "agent-trace");
  EXPECT_EQ(events[0].payload["label"], "分析");
}

TEST(AgentTrace, ToolRequestRecordsTheShapeNeverTheValues) {
  testing::TempEnv env;
  env.set("KYVEDITOR_APP_DATA_DIR", env.app_data().string());
  const doc_store::AppHandle app;
  rag_trace_tool_requested(app, "t1", "desktop:s", "call-1", "Rd", Json{{"b", "secret"}, {"a", 1}, {"c", nullptr}});
  rag_trace_tool_requested(app, "t2", std::nullopt, "call-2", "Rd", Json::array({"x"}));
  rag_trace_tool_requested(app, "t2", std::nullopt, "call-3", "Rd", nullptr);
  rag_trace_tool_requested(app, "t2", std::nullopt, "call-4", "Rd", "text");
  const auto first = testing::read_jsonl(env.app_data() / "runtime-runs" / "rag-chat" / "desktop_s" / "t1" /
                                         "agent-run-events.jsonl");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["event"], "tool_call_requested");
  EXPECT_EQ(first[0]["argsShape"].dump(), R"({"jsonObject":true,"keys":["a","b","c"],"tool":"Rd"})");
  EXPECT_EQ(first[0]["toolCallId"], "call-1");
  EXPECT_EQ(first[0].dump().find("secret"), std::string::npos);
  const auto others = testing::read_jsonl(env.app_data() / "runtime-runs" / "rag-chat" / "unknown-session" / "t2" /
                                          "agent-run-events.jsonl");
  ASSERT_EQ(others.size(), 3u);
  for (const Json& line : others)
    EXPECT_EQ(line["argsShape"].dump(), R"({"jsonObject":false,"keys":[],"tool":"Rd"})");
}

}  // namespace
}  // namespace kyv::vector_store
