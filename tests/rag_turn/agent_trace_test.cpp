#include <gtest/gtest.h>

#include "platform/headless_shell.h"
#include "rag_turn/agent_trace.h"
#include "support/run_trace_recorder.h"

namespace kyv::vector_store {
namespace {

std::string repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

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
  testing::RunTraceRecorder recorder;
  const doc_store::AppHandle app;
  rag_trace_tool_requested(app, "t1", "desktop:s", "call-1", "Rd", Json{{"b", "secret"}, {"a", 1}, {"c", nullptr}});
  rag_trace_tool_requested(app, "t1", std::nullopt, "call-2", "Rd", Json::array({"x"}));
  rag_trace_tool_requested(app, "t1", std::nullopt, "call-3", "Rd", nullptr);
  rag_trace_tool_requested(app, "t1", std::nullopt, "call-4", "Rd", "text");
  const auto entries = recorder.for_request("t1");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "tool_call_requested");
  EXPECT_EQ(entries[0].fields["argsShape"].dump(), R"({"jsonObject":true,"keys":["a","b","c"],"tool":"Rd"})");
  EXPECT_EQ(entries[0].fields["sessionId"], "desktop:s");
  EXPECT_EQ(entries[0].fields["toolCallId"], "call-1");
  EXPECT_EQ(entries[0].fields.dump().find("secret"), std::string::npos);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(entries[i].fields["argsShape"].dump(), R"({"jsonObject":false,"keys":[],"tool":"Rd"})");
    EXPECT_TRUE(entries[i].fields["sessionId"].is_null());
  }
}

}  // namespace
}  // namespace kyv::vector_store
