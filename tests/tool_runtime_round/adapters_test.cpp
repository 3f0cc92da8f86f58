#include "tool_runtime/adapters.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <sstream>

#include "agent/worklog.h"
#include "fixture.h"
#include "tool_runtime_core/react_loop.h"
#include "tools_config/wasm_plugin_registry.h"

namespace kyv::tool_runtime_round_testing {
namespace {

using tool_runtime_core::OutcomeStatus;
using tool_runtime_core::ToolArtifactRef;
using tool_runtime_core::ToolCallRecord;
using tool_runtime_core::ToolDescriptor;
using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;
using tool_runtime_core::ToolRunScope;
using tool_runtime::AgentToolDispatcher;

using Body = std::function<ToolOutcome(const ToolInvocationContext&)>;

class ScriptedTool final : public tool_runtime_core::DescribedTool {
 public:
  ScriptedTool(std::string name, Body body)
      : DescribedTool(ToolDescriptor{std::move(name), "t", "d", "builtin"}), body_(std::move(body)) {}
  ToolOutcome invoke(const ToolInvocationContext& context, const Json&) const override { return body_(context); }

 private:
  Body body_;
};

// A plug-in tool as the plug-in host registers it.
class RunnablePluginTool final : public tool_runtime_core::DescribedTool {
 public:
  explicit RunnablePluginTool(std::string name)
      : DescribedTool(ToolDescriptor{std::move(name), "p", "p", "plugin_demo"}) {}
  ToolOutcome invoke(const ToolInvocationContext&, const Json&) const override { return ToolOutcome::plain("plugin"); }
};

class ScopedPlugin {
 public:
  explicit ScopedPlugin(std::string name) : name_(name) {
    wasm_plugin_registry::register_tool(name, std::make_shared<RunnablePluginTool>(name));
  }
  ~ScopedPlugin() { wasm_plugin_registry::unregister_tool(name_); }

 private:
  std::string name_;
};

tool_runtime::Registry registry_of(std::vector<std::shared_ptr<const tool_runtime::Tool>> tools) {
  tool_runtime::Registry registry;
  for (auto& tool : tools) registry.insert(tool);
  return registry;
}

class DispatcherTest : public AppFixture {};

TEST_F(DispatcherTest, CancelOverIpcEndsABlockingRegistryToolAndFiresItsStopToken) {
  start_ipc();
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool stop_seen = false;
  auto blocking = std::make_shared<ScriptedTool>("block", [&](const ToolInvocationContext& ctx) {
    // Notified under the lock: the test may destroy the condition as soon
    // as it sees the flag.
    {
      std::lock_guard lock(mu);
      started = true;
      cv.notify_all();
    }
    const bool stopped = ctx.stop.wait_for(std::chrono::seconds(20));
    {
      std::lock_guard lock(mu);
      stop_seen = stopped;
      cv.notify_all();
    }
    ToolOutcome late = ToolOutcome::plain("finished anyway");
    late.sources = {"late"};
    return late;
  });
  AgentToolDispatcher dispatcher(app(), [&] { return registry_of({blocking}); });
  cancel_store_->mark_in_flight("req-9");

  ToolInvocationContext ctx{.request_id = "req-9"};
  auto result = std::async(std::launch::async, [&] { return dispatcher.run("block", Json::object(), ctx); });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return started; }));
  }
  EXPECT_EQ(invoke("cancel_rag_request", R"({"requestId":"req-9"})"), (Json{{"ok", true}, {"value", nullptr}}));

  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(result.get(), ToolOutcome::plain("（工具执行已取消）"));
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return stop_seen; }));
}

TEST_F(DispatcherTest, AToolDoneBeforeTheFirstLookIsNeverCancelled) {
  cancel_store_->mark_in_flight("req-2");
  cancel_store_->cancel("req-2");
  ASSERT_TRUE(cancel_store_->cancel_pending("req-2"));
  auto quick = std::make_shared<ScriptedTool>("quick", [](const ToolInvocationContext&) {
    ToolOutcome o = ToolOutcome::plain("done");
    o.images = {"i"};
    return o;
  });
  AgentToolDispatcher dispatcher(app(), [&] { return registry_of({quick}); });
  ToolOutcome out = dispatcher.run("quick", Json::object(), ToolInvocationContext{.request_id = "req-2"});
  EXPECT_EQ(out.text, "done");
  EXPECT_EQ(out.images, std::vector<std::string>{"i"});
}

TEST_F(DispatcherTest, RegistryShadowsPluginsAndPluginsShadowTheExecutor) {
  ScopedPlugin shared("shared_tool");
  ScopedPlugin plugin_only("plugin_only_tool");
  auto native = std::make_shared<ScriptedTool>("shared_tool", [&](const ToolInvocationContext& ctx) {
    // The dispatcher lends the application handle to the tool.
    EXPECT_NE(ctx.app, nullptr);
    return ToolOutcome::plain("native");
  });
  AgentToolDispatcher dispatcher(app(), [&] { return registry_of({native}); });
  const ToolInvocationContext ctx{.request_id = "r"};
  EXPECT_EQ(dispatcher.run("shared_tool", Json::object(), ctx).text, "native");
  EXPECT_EQ(dispatcher.run("plugin_only_tool", Json::object(), ctx).text, "plugin");
  EXPECT_EQ(dispatcher.run("nothing_here", Json::object(), ctx).text, "（工具「nothing_here」不在可用工具列表中。）");
  // No file tool is registered in this build, so no library file is claimed.
  EXPECT_TRUE(dispatcher.run("Fw", Json{{"p", "a.md"}}, ctx).artifacts.empty());

  // The real default registry answers "*" itself, ahead of any plug-in.
  ScopedPlugin star("*");
  AgentToolDispatcher defaults(app());
  EXPECT_EQ(defaults.run("*", Json::object(), ctx).text, "（BuiltinAgentToolAdapter 未直接调用；请使用 dispatch::run）");
}

TEST(LibraryWriteArtifact, OnlyForASuccessfulWrite) {
  const ToolArtifactRef notes{"kb_file", "notes/a.md", "text/markdown", std::nullopt, "Fw"};
  struct Case {
    std::string tool;
    Json arguments;
    std::string text;
    std::optional<ToolArtifactRef> expected;
  };
  const std::vector<Case> cases = {
      {"Fw", Json{{"p", " notes/a.md "}}, "已写入 notes/a.md", notes},
      {"Fw", Json{{"p", "  "}, {"path", "notes/a.md"}}, "ok", notes},
      {"Fw", Json{{"path", "notes/a.md"}}, "ok", notes},
      {"Fw", Json{{"p", "notes/a.md"}}, "写入失败: 磁盘已满", std::nullopt},
      {"Fw", Json{{"p", "notes/a.md"}}, "（invalid arguments: p）", std::nullopt},
      {"Fw", Json{{"p", "notes/a.md"}}, "（tool Fw is not available in this build）", std::nullopt},
      {"Fw", Json{{"p", "notes/a.md"}}, "（工具「Fw」不在可用工具列表中。）", std::nullopt},
      {"Fw", Json{{"c", "body"}}, "ok", std::nullopt},
      {"Fr", Json{{"p", "notes/a.md"}}, "ok", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tool_runtime::library_write_artifact(c.tool, c.arguments, c.text), c.expected) << c.text;
}

// ---- sinks ----

ToolCallRecord sample_record() {
  ToolCallRecord r;
  r.tool = "Fr";
  r.result_chars = 12;
  r.result_tokens = 7;
  r.elapsed_ms = 3;
  r.turn = 2;
  r.seq = 1;
  r.status = OutcomeStatus::Compressed;
  return r;
}

TEST(WorklogSink, MetricsRecordByScope) {
  const tool_runtime_core::SessionTotals totals{4, 100, 9};
  EXPECT_EQ(dump_compact(tool_runtime::tool_call_metrics_json(ToolRunScope{ToolRunScope::PlanStep{"p", 1}},
                                                              sample_record(), totals)),
            R"({"compressed_tokens":null,"cumulative_records":4,"cumulative_result_tokens":9,"elapsed_ms":3,)"
            R"("last_input_tokens":100,"result_chars":12,"result_tokens":7,"seq":1,"status":"compressed",)"
            R"("tool":"Fr","turn":2})");
  ToolCallRecord with_tokens = sample_record();
  with_tokens.compressed_tokens = 5;
  EXPECT_EQ(dump_compact(tool_runtime::tool_call_metrics_json(
                ToolRunScope{ToolRunScope::DelegatedStep{"parent-1", "writer", "p", 1}}, with_tokens, totals)),
            R"({"compressed_tokens":5,"cumulative_records":4,"cumulative_result_tokens":9,)"
            R"("delegate_role":"writer","elapsed_ms":3,"last_input_tokens":100,"parent_request_id":"parent-1",)"
            R"("result_chars":12,"result_tokens":7,"seq":1,"status":"compressed","tool":"Fr","turn":2})");
}

std::vector<Json> jsonl_lines(const std::filesystem::path& file) {
  std::vector<Json> out;
  std::istringstream in(kyv::testing::read_file(file));
  for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
  return out;
}

TEST_F(DispatcherTest, PlanStepRoundWritesMetricsAndRunEventsThroughTheAdapters) {
  tool_runtime::AppRuntimeAdapters adapters(app());
  const tool_runtime_core::ToolRuntimeContext context = adapters.context();
  tool_runtime_core::ToolSession session(ToolRunScope{ToolRunScope::PlanStep{"p1", 0}}, 8);
  ToolInvocationContext invocation{.request_id = "r1", .plan_id = "p1", .goal = "g", .step_index = 0};
  Json messages = Json::array();
  Json offered = Json::array();
  for (const char* name : {"Fr", "Ws"})
    offered.push_back(Json{{"type", "function"}, {"function", Json{{"name", name}, {"parameters", Json{{"type", "object"}}}}}});
  const std::vector<ai_client::ApiToolCall> calls = {{"c1", "function", {"Fr", R"({"path":"a.md"})"}},
                                                     {"c2", "function", {"Ws", R"({"q":"x"})"}}};
  tool_runtime_core::RoundCollections collected;
  tool_runtime_core::run_concurrent_round_collecting({context, tool_runtime_core::AdvisoryThresholds{0.55, 0.7, 0.8, false},
                                                      session, invocation, "writer", false, messages, offered, calls,
                                                      1'000'000, collected});

  const auto step = env_.app_data() / "agent-plans" / "p1" / "step-0";
  // The executor's own start and end lines share the file with the metrics.
  std::vector<Json> metrics;
  std::uint64_t largest = 0;
  for (const Json& line : jsonl_lines(step / "worklog.jsonl")) {
    largest = std::max(largest, line["seq"].get<std::uint64_t>());
    if (line["event"] == "tool_call_metrics") metrics.push_back(line);
  }
  ASSERT_EQ(metrics.size(), 2u);
  std::vector<std::uint64_t> seqs;
  for (const Json& line : metrics) {
    seqs.push_back(line["seq"].get<std::uint64_t>());
    EXPECT_EQ(line["origin"], "executor");
    EXPECT_TRUE(line["compressed_tokens"].is_null());
    EXPECT_EQ(line["status"], "ok");
  }
  std::sort(seqs.begin(), seqs.end());
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 2}));
  ASSERT_TRUE(agent::worklog::worklog_append(app(), "p1", 0, "executor", "step_output", std::nullopt, Json::object()));
  EXPECT_EQ(jsonl_lines(step / "worklog.jsonl").back()["seq"], largest + 1);

  const std::vector<Json> events = jsonl_lines(step / "artifacts" / "agent-run-events.jsonl");
  ASSERT_FALSE(events.empty());
  std::vector<std::string> kinds;
  for (const Json& e : events) {
    EXPECT_EQ(e["runId"], "plan:p1:step:0:request:r1");
    kinds.push_back(e["event"].get<std::string>() + ":" + e["toolCallId"].get<std::string>());
  }
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tool_call_requested:c1"), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "tool_call_completed:c2"), 1);
  EXPECT_EQ(events.front()["argsShape"], Json::parse(R"({"jsonObject":true,"keys":["path"],"tool":"Fr"})"));
}

TEST_F(DispatcherTest, WorklogSinkByScope) {
  tool_runtime::AgentWorklogSink sink(app());
  const tool_runtime_core::SessionTotals totals{4, 100, 9};
  ::testing::internal::CaptureStderr();
  sink.write_metrics(ToolRunScope{ToolRunScope::Request{"r1", "rag_resume"}}, sample_record(), totals);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[tool_runtime] metrics kind=rag_resume request_id=r1 tool=Fr turn=2 status=Compressed result_tokens=7 "
            "cumulative_result_tokens=9\n");
  ::testing::internal::CaptureStderr();
  sink.write_metrics(ToolRunScope{ToolRunScope::Untraced{}}, sample_record(), totals);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(std::filesystem::exists(env_.app_data()));

  sink.write_metrics(ToolRunScope{ToolRunScope::DelegatedStep{"parent", "writer", "p", 1}}, sample_record(), totals);
  const std::vector<Json> lines = jsonl_lines(env_.app_data() / "agent-plans" / "p" / "step-1" / "worklog.jsonl");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["delegate_role"], "writer");
  EXPECT_EQ(lines[0]["parent_request_id"], "parent");
  // The empty plan id of a misconfigured scope writes nothing and prints nothing.
  ::testing::internal::CaptureStderr();
  sink.write_metrics(ToolRunScope{ToolRunScope::PlanStep{"", 1}}, sample_record(), totals);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(DispatcherTest, AdvisoryWrapperLogsItsLineAndApplies) {
  tool_runtime_core::ToolSession session = tool_runtime_core::ToolSession::for_test();
  session.turns = 7;  // of 8: the last rounds force the wrap-up
  session.last_input_tokens = 1000;
  Json messages = Json::array();
  Json tools = Json::array({Json{{"type", "function"}, {"function", Json{{"name", "Fw"}}}},
                            Json{{"type", "function"}, {"function", Json{{"name", "Ws"}}}}});
  ::testing::internal::CaptureStderr();
  tool_runtime::react_loop::apply_post_round_advisory(app(), session, "writer", false, messages, tools);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("[tool_runtime] advisory tier=Hard used_ratio=0.0020 last_input_tokens=1000 "
                         "context_window_tokens=500000 turn=7/8 info=0.55 warn=0.70 hard=0.80 enabled=true\n"),
            std::string::npos)
      << printed;
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(messages.size(), 1u);
}

}  // namespace
}  // namespace kyv::tool_runtime_round_testing
