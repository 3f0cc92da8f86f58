#include <gtest/gtest.h>

#include "agent/plugin_live_feed.h"
#include "agent/step_tool_rules.h"
#include "agent/tool_codes.h"
#include "agent/tool_user_choice.h"
#include "executor_fixture.h"
#include "support/plan_fixture.h"
#include "tools_config/runnable.h"
#include "tools_config/tool_ids.h"
#include "tools_config/wasm_plugin_registry.h"

namespace kyv::agent_testing {
namespace {

const std::string kGoalNoNetwork = "整理本地笔记，不联网";

std::string unknown(std::string_view name) { return agent::unknown_tool_text(name); }

TEST_F(ExecutorTest, ShortCodesMatchTrimmedAndIgnoringCase) {
  std::vector<std::string> seen;
  arm("Ws", [&](const ArmCall& c) -> ArmResult {
    seen.push_back(std::string(c.code_label) + "/" + std::string(c.family) + std::string(c.operation));
    return std::string("searched");
  });
  for (const char* name : {"ws", " Ws ", "WS", "Ws"}) EXPECT_EQ(call(name, Json{{"q", "x"}}), "searched") << name;
  EXPECT_EQ(seen, (std::vector<std::string>{"Ws/Ws", "Ws/Ws", "Ws/Ws", "Ws/Ws"}));
  EXPECT_TRUE(events_named("agent-tool-call").empty());
}

TEST_F(ExecutorTest, UnknownNamesEndWithTheirTextLineAndOneDoneEvent) {
  // Py, Xs and Ep exist only in that spelling; long names are not trimmed.
  for (const char* name : {"py", "xs", "ep", "ag_preview", "mcp__", "__emit_user_choice__", "web_search ",
                           "__i_m__", "nothing"}) {
    clear();
    EXPECT_EQ(call(name), unknown(name)) << name;
    EXPECT_EQ(count_lines(fmt::format("[run_tool] 未知工具: {}\n", name)), 1) << stderr_;
    auto events = events_named("agent-tool-call");
    ASSERT_EQ(events.size(), 1u) << name;
    EXPECT_EQ(dump_compact(events[0].payload),
              fmt::format(R"({{"phase":"done","requestId":"req-1","resultSummary":"工具不在可用列表中","role":null,)"
                          R"("stepIndex":0,"tool":{}}})",
                          Json(name).dump()));
    auto done = worklog("done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].label, name);
    EXPECT_EQ(done[0].plan_id, "rag");
  }
}

TEST_F(ExecutorTest, CodesWithoutArmsAreUnavailableAndFailInTheWorklog) {
  std::vector<std::string> expected;
  for (const auto& row : agent::tool_codes::route_codes())
    if (row.code != "Io") expected.emplace_back(row.code);
  expected.emplace_back("D");
  for (const auto& row : agent::tool_codes::second_table_codes())
    if (row.code != "Fd" && row.code != "Fl" && row.code != "Fk" && row.code != "Fm") expected.emplace_back(row.code);
  EXPECT_EQ(agent::codes_without_arm(), expected);
  EXPECT_EQ(expected.size(), 52u - 1 + 1 + 21 - 4);

  const std::pair<const char*, const char*> calls[] = {{"kA", "Ka"}, {" fr", "Fr"}, {"D", "D"}, {"T", "T"},
                                                       {"Ag_preview", "Ag_preview"}};
  for (const auto& [name, canonical] : calls) {
    clear();
    EXPECT_EQ(call(name, Json{{"q", "x"}, {"a", "s"}}), agent::tool_unavailable_text(canonical)) << name;
    auto done = worklog("done");
    ASSERT_EQ(done.size(), 1u) << name;
    EXPECT_EQ(done[0].record["phase"], "error") << name;
    ASSERT_EQ(events_named("agent-tool-call").size(), 1u) << name;
    EXPECT_EQ(events_named("agent-tool-call")[0].payload["resultSummary"], "工具不在可用列表中");
  }
  // Names outside the code lists cannot be armed.
  EXPECT_FALSE(agent::register_code_arm("Zz", [](const ArmCall&) -> ArmResult { return std::string(); }));
  EXPECT_FALSE(agent::register_code_arm("ws", [](const ArmCall&) -> ArmResult { return std::string(); }));
}

TEST_F(ExecutorTest, FileCodesReachTheirRegistryToolWithItsOwnKeys) {
  for (const char* tool : {"fs_list", "fs_create_dir", "fs_move", "fs_delete"}) add_registry_tool(tool, "ran");
  struct Case {
    std::string code;
    Json args;
    std::string tool;
    Json expected;
  };
  const std::vector<Case> cases = {
      {"Fd", Json{{"file", "notes/a.md"}}, "fs_delete", Json{{"path", "notes/a.md"}}},
      {"fd", Json{{"file", "notes/a.md"}, {"dir", "d"}}, "fs_delete", Json{{"path", "notes/a.md"}}},
      {"Fd", Json{{"p", ""}, {"path", "b.md"}}, "fs_delete", Json{{"path", ""}}},
      {"Fl", Json{{"dir", "notes"}}, "fs_list", Json{{"path", "notes"}}},
      {"fl", Json{{"file", "a.md"}}, "fs_list", Json{{"path", ""}}},
      {"Fl", Json{{"p", ""}, {"path", "notes"}}, "fs_list", Json{{"path", ""}}},
      {"Fl", Json{{"p", nullptr}, {"path", "notes"}}, "fs_list", Json{{"path", "notes"}}},
      {"Fl", Json{{"p", 7}}, "fs_list", Json{{"path", "7"}}},
      {"Fk", Json{{"dir", "new"}, {"x", 1}}, "fs_create_dir", Json{{"path", "new"}}},
      {"Fm", Json{{"f", "a.md"}, {"t", "b.md"}}, "fs_move", Json{{"new_path", "b.md"}, {"old_path", "a.md"}}},
      {"Fm", Json{{"old_path", "a.md"}, {"new_path", "b.md"}}, "fs_move", Json{{"new_path", ""}, {"old_path", ""}}},
      {"fm", Json{{"f", "a.md"}, {"t", 5}}, "fs_move", Json{{"new_path", 5}, {"old_path", "a.md"}}},
      {"Fm", Json{{"f", nullptr}}, "fs_move", Json{{"new_path", ""}, {"old_path", nullptr}}},
  };
  for (const auto& c : cases) {
    clear();
    EXPECT_EQ(call(c.code, c.args), "ran") << c.code << c.args;
    ASSERT_EQ(tool_calls_.size(), 1u) << c.code;
    EXPECT_EQ(tool_calls_[0].first, c.tool) << c.code << c.args;
    EXPECT_EQ(tool_calls_[0].second, c.expected) << c.code << c.args;
  }
}

// Every selection that offers tools to the model asks the executor; an arm
// registered later is offered from then on with no other change.
TEST_F(ExecutorTest, OnlyRunnableToolsAreOffered) {
  agent::install_runnable_tool_check();
  add_registry_tool("live_feed_query");
  auto names = [](const tools_config::ToolDefinitions& tools) {
    std::vector<std::string> out;
    for (const auto& t : tools) out.push_back(t.function.name);
    return out;
  };
  std::vector<std::string> selectable(tools_config::RAG_SELECTABLE_TOOL_IDS.begin(),
                                      tools_config::RAG_SELECTABLE_TOOL_IDS.end());
  std::vector<std::string> plan_step(tools_config::PLAN_STEP_LIST_TOOL_IDS.begin(),
                                     tools_config::PLAN_STEP_LIST_TOOL_IDS.end());
  auto offered = [&] {
    std::vector<std::string> all;
    for (const auto& set : {tools_config::get_runtime_tools(true, true), tools_config::get_rag_tools_by_ids(selectable),
                            tools_config::get_tools_for_governance(),
                            tools_config::get_plan_step_tools_by_names(plan_step),
                            tools_config::get_tools_for_researcher_plan_step_only()})
      for (auto& n : names(set)) all.push_back(n);
    return all;
  };
  // Whatever is offered runs: a code has its arm, a long name its tool.
  const auto without_arm = agent::codes_without_arm();
  for (const auto& name : offered()) {
    EXPECT_TRUE(std::find(without_arm.begin(), without_arm.end(), name) == without_arm.end()) << name;
    EXPECT_TRUE(agent::tool_can_run(name)) << name;
  }
  EXPECT_EQ(names(tools_config::get_runtime_tools(true, true)), (std::vector<std::string>{"Io", "Fl", "Fk"}));
  EXPECT_EQ(names(tools_config::get_rag_tools_by_ids(selectable)),
            (std::vector<std::string>{"Io", "Fl", "Fk", "Fm", "Fd", "live_feed_query"}));
  EXPECT_EQ(names(tools_config::get_tools_for_governance()), (std::vector<std::string>{"Fl", "Fk", "Fm", "Fd"}));

  arm("Ka", [](const ArmCall&) -> ArmResult { return std::string("found"); });
  EXPECT_EQ(names(tools_config::get_runtime_tools(false, false)), (std::vector<std::string>{"Ka", "Io"}));
  EXPECT_EQ(names(tools_config::get_tools_for_governance()), (std::vector<std::string>{"Ka", "Fl", "Fk", "Fm", "Fd"}));
  EXPECT_EQ(call("Ka", Json{{"q", "x"}}), "found");
  agent::unregister_code_arm("Ka");
  EXPECT_EQ(names(tools_config::get_runtime_tools(false, false)), std::vector<std::string>{"Io"});

  // The T form runs when one of its arms does; routes make their names runnable.
  EXPECT_FALSE(agent::tool_can_run("T"));
  arm("Tr", [](const ArmCall&) -> ArmResult { return std::string("read"); });
  EXPECT_TRUE(agent::tool_can_run("T"));
  EXPECT_FALSE(agent::tool_can_run("mcp__srv__tool"));
  agent::register_mcp_route([](const agent::ToolCallContext&, std::string_view, const SortedJson&,
                               std::string_view) -> std::optional<std::string> { return std::string("mcp"); });
  EXPECT_TRUE(agent::tool_can_run("mcp__srv__tool"));
  EXPECT_FALSE(agent::tool_can_run("mcp__"));
  EXPECT_FALSE(agent::tool_can_run("nothing"));
  tools_config::install_runnable_tool_check({});
}

TEST_F(ExecutorTest, ARewriteRunsQuietlyUnderTheCodeLabel) {
  arm("Ws", [](const ArmCall& c) -> ArmResult {
    return Rewrite{"web_search", SortedJson{{"query", c.args.value("q", "")}}};
  });
  add_registry_tool("web_search", "hits");
  EXPECT_EQ(call("ws", Json{{"q", "天气"}, {"junk", 1}}), "hits");
  EXPECT_EQ(count_lines("[tools] 调用 "), 1) << stderr_;
  EXPECT_EQ(count_lines(R"([tools] 调用 name=Ws args_keys=["junk", "q"] args={"junk":1,"q":"天气"})"), 1) << stderr_;
  auto starts = worklog("append");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(dump_compact(starts[0].record), R"({"detail":{"tool":"Ws"},"phase":"start","tool":"Ws"})");
  ASSERT_EQ(tool_calls_.size(), 1u);
  EXPECT_EQ(dump_compact(tool_calls_[0].second), R"({"query":"天气"})");
  // The registry tool announces and records itself; the executor adds nothing.
  EXPECT_TRUE(events_named("agent-tool-call").empty());
  EXPECT_TRUE(worklog("done").empty());

  // Without the registry tool the re-entry ends as unknown, announced and
  // recorded under the code.
  registry_.erase("web_search");
  clear();
  EXPECT_EQ(call("Ws", Json{{"q", "x"}}), unknown("web_search"));
  EXPECT_EQ(count_lines("[tools] 调用 "), 1);
  EXPECT_EQ(count_lines("[run_tool] 未知工具: web_search\n"), 1);
  ASSERT_EQ(events_named("agent-tool-call").size(), 1u);
  EXPECT_EQ(events_named("agent-tool-call")[0].payload["tool"], "Ws");
  ASSERT_EQ(worklog("done").size(), 1u);
  EXPECT_EQ(worklog("done")[0].label, "Ws");
  EXPECT_EQ(worklog("append").size(), 1u);
}

TEST_F(ExecutorTest, TheTFormChoosesByActionOrRefuses) {
  std::string label_seen;
  arm("Ts", [&](const ArmCall& c) -> ArmResult {
    label_seen = std::string(c.code_label);
    return std::string("ts arm");
  });
  EXPECT_EQ(call("T", Json{{"a", " s "}, {"q", "x"}}), "ts arm");
  EXPECT_EQ(label_seen, "T:s");
  EXPECT_TRUE(events_named("agent-tool-call").empty());

  clear();
  EXPECT_EQ(call("T", Json{{"a", "x"}, {"q", "y"}}), "（unsupported action: x）");
  auto events = events_named("agent-tool-call");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(dump_compact(events[0].payload),
            R"({"argsKeys":["a","q"],"phase":"start","requestId":"req-1","role":null,"stepIndex":0,"tool":"T:x"})");
  EXPECT_EQ(events[1].payload["resultSummary"], "unsupported action");
  EXPECT_EQ(events[1].payload["tool"], "T:x");
  ASSERT_EQ(worklog("done").size(), 1u);
  EXPECT_EQ(worklog("done")[0].label, "T:x");

  clear();
  EXPECT_EQ(call("T", Json{{"a", 5}}), "（invalid arguments: a 为必填）");
  events = events_named("agent-tool-call");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["tool"], "T:?");
  EXPECT_EQ(events[0].payload["resultSummary"], "invalid arguments: action required");
  ASSERT_EQ(worklog("done").size(), 1u);
  EXPECT_EQ(worklog("done")[0].label, "T");
}

TEST_F(ExecutorTest, TheNoNetworkGateRefusesNetworkToolsOfAForbiddingRun) {
  add_registry_tool("web_search");
  add_registry_tool("fs_read");
  add_registry_tool("web_close_session");
  add_registry_tool("knowledge_search_orchestrate");
  const std::string refusal =
      "（已阻断工具 `web_search`：当前任务明确禁止网络查询/检索，请仅使用本地步骤读取或其他非检索工具。）";

  EXPECT_EQ(call("web_search", Json{{"query", "x"}}, context("rag", kGoalNoNetwork)), refusal);
  auto events = events_named("agent-tool-call");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["resultSummary"], "已按任务约束阻断网络查询/检索工具");
  EXPECT_EQ(events[0].payload["tool"], "web_search");
  ASSERT_EQ(worklog("done").size(), 1u);
  EXPECT_EQ(worklog("done")[0].label, "web_search");
  EXPECT_TRUE(tool_calls_.empty());

  for (const char* allowed : {"fs_read", "web_close_session", "knowledge_search_orchestrate"})
    EXPECT_EQ(call(allowed, Json::object(), context("rag", kGoalNoNetwork)), std::string(allowed) + " ran");

  // A short code is judged by its canonical name and announced under the code.
  arm("Ws", [](const ArmCall&) -> ArmResult { return Rewrite{"web_search", SortedJson::object()}; });
  clear();
  EXPECT_EQ(call("Ws", Json{{"q", "x"}}, context("rag", kGoalNoNetwork)), refusal);
  ASSERT_EQ(events_named("agent-tool-call").size(), 1u);
  EXPECT_EQ(events_named("agent-tool-call")[0].payload["tool"], "Ws");

  // A delegated role's call is announced under its own name and recorded under "D".
  clear();
  agent::ToolCallContext delegated;
  delegated.app = app();
  delegated.invocation = context("rag", kGoalNoNetwork);
  delegated.name = "web_search";
  delegated.sources = &sources_;
  delegated.images = &images_;
  delegated.label_override = "D";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(agent::run_tool_inner(delegated), refusal);
  stderr_ = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(events_named("agent-tool-call")[0].payload["tool"], "web_search");
  EXPECT_EQ(worklog("done")[0].label, "D");
  EXPECT_EQ(worklog("append")[0].label, "web_search");
}

TEST_F(ExecutorTest, APlanForbidsTheNetworkThroughAnyStepGoal) {
  add_registry_tool("web_search");
  kyv::testing::write_plan_fixture(env_.app_data(),
                                   kyv::testing::make_plan("p-local", "不联网的标题", {"收集资料", "整理", "只用本地文件，不联网"}));
  auto open_plan = kyv::testing::make_plan("p-open", "不联网", {"收集资料", "撰写"});
  kyv::testing::write_plan_fixture(env_.app_data(), open_plan);
  auto asked = kyv::testing::make_plan("p-asked", "报告", {"撰写"});
  asked.originalQuestion = "写报告，不做任何网络查询";
  kyv::testing::write_plan_fixture(env_.app_data(), asked);

  EXPECT_EQ(call("web_search", Json::object(), context("p-local")).substr(0, 18), "（已阻断工具");
  EXPECT_EQ(call("visit_page", Json::object(), context("p-local")).substr(0, 18), "（已阻断工具");
  EXPECT_EQ(call("web_search", Json::object(), context("p-asked")).substr(0, 18), "（已阻断工具");
  // The title does not count; a plan that does not load counts as none.
  EXPECT_EQ(call("web_search", Json::object(), context("p-open")), "web_search ran");
  EXPECT_EQ(call("web_search", Json::object(), context("missing")), "web_search ran");
  // "rag" never loads a plan, even one stored under that id.
  kyv::testing::write_plan_fixture(env_.app_data(), kyv::testing::make_plan("rag", "x", {"不联网"}));
  EXPECT_EQ(call("web_search", Json::object(), context("rag")), "web_search ran");
}

TEST_F(ExecutorTest, IoShowsTheChoiceAndTellsTheModelToWait) {
  EXPECT_EQ(call("io", Json{{"ops", {"A", "", 3, "B"}}, {"af", "No"}, {"q", " 选哪个 "}}),
            agent::kUserChoiceReply);
  auto choices = events_named("agent-request-user-choice");
  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(dump_compact(choices[0].payload),
            R"({"allowFreeInput":false,"options":["A","","B"],"question":"选哪个","requestId":"req-1","stepIndex":0})");
  auto events = events_named("agent-tool-call");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(dump_compact(events[0].payload),
            R"({"phase":"done","requestId":"req-1","resultSummary":"已向用户展示选项，等待选择","role":null,)"
            R"("stepIndex":0,"tool":"Io"})");
  ASSERT_EQ(worklog("done").size(), 1u);
  EXPECT_EQ(worklog("done")[0].label, "Io");
  EXPECT_EQ(worklog("done")[0].record["text"], agent::kUserChoiceReply);

  // "ops" as JSON text is read; "af" missing means free input.
  clear();
  EXPECT_EQ(call("Io", Json{{"ops", "[\"是\",\"否\"]"}}), agent::kUserChoiceReply);
  EXPECT_EQ(dump_compact(events_named("agent-request-user-choice")[0].payload),
            R"({"allowFreeInput":true,"options":["是","否"],"question":"","requestId":"req-1","stepIndex":0})");

  for (const Json& bad : {Json{{"ops", {1, 2}}}, Json{{"ops", "A,B"}}, Json::object(), Json{{"options", {"A"}}}}) {
    clear();
    EXPECT_EQ(call("Io", bad), "（invalid arguments: I o 需要 ops 数组）") << bad.dump();
    EXPECT_TRUE(events_named("agent-request-user-choice").empty());
    EXPECT_TRUE(events_named("agent-tool-call").empty());
    EXPECT_TRUE(worklog("done").empty());
    EXPECT_EQ(worklog("append").size(), 1u);
  }
}

TEST_F(ExecutorTest, UserChoiceReadsItsPayloadLoosely) {
  agent::ToolCallContext c;
  c.app = app();
  c.invocation = context();
  c.invocation.step_index = 3;
  struct Case {
    std::string payload;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {R"({"options":"A,B","ops":["x"]})", R"({"allowFreeInput":true,"options":[],"question":"","requestId":"req-1","stepIndex":3})"},
      {R"({"ops":["x",1],"allow_free_input":"off","prompt":" p "})",
       R"({"allowFreeInput":false,"options":["x"],"question":"p","requestId":"req-1","stepIndex":3})"},
      {R"({"options":[],"allow_free_input":"maybe","question":5,"prompt":"p"})",
       R"({"allowFreeInput":true,"options":[],"question":"","requestId":"req-1","stepIndex":3})"},
      {R"({"questionText":" t "})", R"({"allowFreeInput":true,"options":[],"question":"t","requestId":"req-1","stepIndex":3})"},
  };
  for (const Case& k : cases) {
    clear();
    EXPECT_EQ(agent::emit_user_choice(c, "Io", SortedJson::parse(k.payload)), agent::kUserChoiceReply);
    ASSERT_EQ(events_named("agent-request-user-choice").size(), 1u);
    EXPECT_EQ(dump_compact(events_named("agent-request-user-choice")[0].payload), k.shown) << k.payload;
  }
}

TEST_F(ExecutorTest, CallLogLineShowsKeysAndCutArguments) {
  call("nothing", Json{{"text", "a\nb"}, {"sid", 1}});
  EXPECT_EQ(count_lines(R"([tools] 调用 name=nothing args_keys=["sid", "text"] args={"sid":1,"text":"a\nb"})" "\n"), 1)
      << stderr_;
  call("nothing", Json{{"q", "line1\nline2"}});
  // A raw line feed only appears once the JSON is written; it is a blank in the line.
  EXPECT_EQ(stderr_.find("line1\nline2"), std::string::npos);
  call("nothing", Json::array({1, 2}));
  EXPECT_EQ(count_lines("[tools] 调用 name=nothing args_keys=[] args=[1,2]\n"), 1) << stderr_;
  call("nothing", Json{{"q", std::string(500, 'x')}});
  EXPECT_EQ(count_lines(fmt::format(R"(args={{"q":"{}...)", std::string(394, 'x'))), 1) << stderr_;
}

TEST(TruncateLog, CountsCharactersAndMarksTheCut) {
  const std::string chinese = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "字";
    return s;
  }();
  EXPECT_EQ(agent::truncate_log(chinese, 300), chinese);
  EXPECT_EQ(agent::truncate_log(chinese + "多", 300), chinese + "...");
  EXPECT_EQ(agent::truncate_log("abcd", 4), "abcd");
  EXPECT_EQ(agent::truncate_log("abcde", 4), "abcd...");
  EXPECT_EQ(agent::truncate_log("a\nb\r\nc", 10), "a b  c");
  EXPECT_EQ(agent::truncate_log("", 0), "");
  EXPECT_EQ(agent::args_keys_sorted(SortedJson::parse(R"({"b":1,"B":2,"a":3})")),
            (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(agent::args_keys_sorted(SortedJson("x")).empty());
}

TEST(LogToolReturn, PrintsLengthAndPreview) {
  ::testing::internal::CaptureStderr();
  agent::log_tool_return("Fr", "第一行\n第二行");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[tools] 返回 name=Fr len=7 preview=第一行 第二行\n");
}

TEST_F(ExecutorTest, RegistryToolsReturnTextAndSideListsUnannounced) {
  ToolInvocationContext seen;
  registry_["retrieve"] = std::make_shared<FakeTool>("retrieve", [&](const ToolInvocationContext& ctx, const Json&) {
    seen = ctx;
    ToolOutcome outcome = ToolOutcome::plain("两条证据");
    outcome.sources = {"a.md", "b.md"};
    outcome.images = {"img-1"};
    outcome.artifacts.push_back({"kb_file", "x.md", std::nullopt, std::nullopt, std::nullopt});
    return outcome;
  });
  sources_ = {"earlier.md"};
  auto ctx = context("rag", "q");
  ctx.session_id = "desktop:s1";
  ctx.role = "writer";
  ctx.turn_options = std::make_pair(true, false);
  EXPECT_EQ(call("retrieve", Json{{"query", "x"}}, ctx), "两条证据");
  EXPECT_EQ(sources_, (std::vector<std::string>{"earlier.md", "a.md", "b.md"}));
  EXPECT_EQ(images_, (std::vector<std::string>{"img-1"}));
  EXPECT_TRUE(events_named("agent-tool-call").empty());
  EXPECT_TRUE(worklog("done").empty());
  EXPECT_EQ(with_app_calls_, 1);
  EXPECT_EQ(seen.session_id, "desktop:s1");
  EXPECT_EQ(seen.role, "writer");
  EXPECT_EQ(seen.turn_options, std::make_pair(true, false));
  EXPECT_EQ(seen.goal, "q");

  // A name of the set that the registry does not hold, and a name outside
  // the set that the registry does hold, both end unknown.
  registry_["not_builtin"] = registry_["retrieve"];
  EXPECT_EQ(call("fs_list"), unknown("fs_list"));
  EXPECT_EQ(call("not_builtin"), unknown("not_builtin"));
}

TEST_F(ExecutorTest, PluginToolsRunAfterTheRegistry) {
  const std::string name = "wasm_plugin__demo__echo";
  wasm_plugin_registry::register_tool(
      name, std::make_shared<FakeTool>(name, [](const ToolInvocationContext&, const Json& args) {
        ToolOutcome outcome = ToolOutcome::plain("echo " + args.value("x", ""));
        outcome.images = {"p.png"};
        return outcome;
      }));
  EXPECT_EQ(call(name, Json{{"x", "hi"}}), "echo hi");
  EXPECT_EQ(images_, (std::vector<std::string>{"p.png"}));
  EXPECT_TRUE(events_named("agent-tool-call").empty());
  wasm_plugin_registry::unregister_tool(name);
  EXPECT_EQ(call(name), unknown(name));
}

TEST_F(ExecutorTest, RoutesRegisteredByTheirOwners) {
  // Agent builder names, exact letter case.
  agent::register_agent_builder_route([](const agent::ToolCallContext&, std::string_view name, const SortedJson& args,
                                         std::string_view label) {
    return fmt::format("{}|{}|{}", name, dump_compact(args), label);
  });
  EXPECT_EQ(call("Ag_inspectMcp", Json{{"steps", "[1]"}}), R"(Ag_inspectMcp|{"steps":[1]}|Ag_inspectMcp)");
  EXPECT_EQ(call("ag_propose"), unknown("ag_propose"));

  // MCP names: the route decides whether the rest names a server and tool.
  agent::register_mcp_route([](const agent::ToolCallContext&, std::string_view name, const SortedJson&,
                               std::string_view) -> std::optional<std::string> {
    if (name == "mcp__srv__t") return std::string("mcp ok");
    return std::nullopt;
  });
  EXPECT_EQ(call("mcp__srv__t"), "mcp ok");
  EXPECT_EQ(call("mcp__srv"), unknown("mcp__srv"));

  // A messaging code's rewrite goes to its internal route with the code label.
  arm("Im", [](const ArmCall& c) -> ArmResult { return Rewrite{"__i_m__", c.args}; });
  ASSERT_TRUE(agent::register_internal_route(
      "__i_m__", [](const agent::ToolCallContext&, std::string_view label, const SortedJson& payload) {
        return fmt::format("sent by {}: {}", label, dump_compact(payload));
      }));
  EXPECT_EQ(call("IM", Json{{"text", "hi"}}), R"(sent by Im: {"text":"hi"})");
  EXPECT_FALSE(agent::register_internal_route("__other__", [](auto&&...) { return std::string(); }));

  // A second-table code rewrites after the gate and re-enters under the code.
  arm("C", [](const ArmCall&) -> ArmResult { return Rewrite{"channels_status", SortedJson::object()}; });
  add_registry_tool("channels_status", "{}");
  clear();
  EXPECT_EQ(call("c", Json{{"junk", 1}}), "{}");
  ASSERT_EQ(tool_calls_.size(), 1u);
  EXPECT_EQ(dump_compact(tool_calls_[0].second), "{}");
  EXPECT_EQ(worklog("append").size(), 1u);
  EXPECT_EQ(worklog("append")[0].label, "C");
}

TEST_F(ExecutorTest, WrappedArgumentsAreUnwrappedBeforeTheArmReadsThem) {
  SortedJson got;
  arm("Pf", [&](const ArmCall& c) -> ArmResult {
    got = c.args;
    return std::string("ok");
  });
  EXPECT_EQ(call("Pf", Json{{"name", "Pf"}, {"arguments", R"({"steps":"[{\"goal\":\"g\"}]"})"}}), "ok");
  EXPECT_EQ(dump_compact(got), R"({"steps":[{"goal":"g"}]})");
}

TEST_F(ExecutorTest, AThrowingToolStillEndsWithAText) {
  registry_["fs_list"] = std::make_shared<FakeTool>("fs_list", [](const ToolInvocationContext&, const Json&) -> ToolOutcome {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(call("fs_list"), "工具执行失败: boom");
}

TEST(NoNetworkRule, PhrasesAndToolNames) {
  for (const char* text : {"不做任何网络查询", "请不进行网络查询", "不执行网络查询", "不查询网络", "不使用网络查询",
                           "不要网络查询", " 本次不联网 "})
    EXPECT_TRUE(agent::text_implies_no_network_or_retrieval(text)) << text;
  for (const char* text : {"", "   ", "不 联网", "联网查询", "不上网"})
    EXPECT_FALSE(agent::text_implies_no_network_or_retrieval(text)) << text;
  agent::AgentPlanMeta plan;
  plan.title = "不联网";
  EXPECT_FALSE(agent::plan_or_goal_disallows_network_tools(&plan, ""));
  plan.originalQuestion = "只用本地资料，不联网";
  EXPECT_TRUE(agent::plan_or_goal_disallows_network_tools(&plan, ""));
  EXPECT_FALSE(agent::plan_or_goal_disallows_network_tools(nullptr, "查资料"));
  for (const char* name : {"Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc",
                           "retrieve", "web_search", "visit_page", "web_act_session", "retrieve_in_file",
                           "web_open_session", "knowledge_search", "web_download_image", "web_observe_session",
                           "web_extract_session"})
    EXPECT_TRUE(agent::tool_is_disallowed_by_no_network_rule(name)) << name;
  for (const char* name : {"ws", "Web_search", "web_search_v2", "fs_read", "web_close_session",
                           "knowledge_search_orchestrate"})
    EXPECT_FALSE(agent::tool_is_disallowed_by_no_network_rule(name)) << name;
}

TEST(ToolCodes, TablesHaveTheirSizesAndSpellings) {
  EXPECT_EQ(agent::tool_codes::short_code_table().size(), 72u);
  EXPECT_EQ(agent::tool_codes::route_codes().size(), 52u);
  EXPECT_EQ(agent::tool_codes::second_table_codes().size(), 21u);
  EXPECT_EQ(agent::tool_codes::builtin_long_names().size(), 64u);
  EXPECT_EQ(agent::tool_codes::canonical_tool_name(" fE "), "Fe");
  EXPECT_EQ(agent::tool_codes::canonical_tool_name(" Py "), " Py ");
  EXPECT_EQ(agent::tool_codes::canonical_tool_name("Xs"), "Xs");
  EXPECT_EQ(agent::tool_codes::canonical_tool_name("t"), "t");
  EXPECT_EQ(agent::tool_codes::find_route_code("Pb")->target, "__executor_plan_read__");
  EXPECT_EQ(agent::tool_codes::find_route_code("Pb")->family, "Pr");
  EXPECT_EQ(agent::tool_codes::find_second_table_code("Ep")->target, "person_upsert");
  // Every route code and second-table code but Py, Xs and Ep is a short code.
  for (const auto& row : agent::tool_codes::route_codes())
    if (row.code != "Py" && row.code != "Xs")
      EXPECT_EQ(agent::tool_codes::canonical_tool_name(row.code), row.code);
}

}  // namespace
}  // namespace kyv::agent_testing

namespace kyv::agent_testing {
namespace {

TEST(LiveFeed, InvocationIdJoinsRequestToolAndTime) {
  EXPECT_EQ(plugin_live_feed::make_invocation_id("req-1", "wasm:demo:echo", 1700000000123),
            "req-1-wasm_demo_echo-1700000000123");
  EXPECT_TRUE(plugin_live_feed::make_invocation_id("r", "t").starts_with("r-t-1"));
}

}  // namespace
}  // namespace kyv::agent_testing
