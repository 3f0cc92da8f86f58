// The eight plan commands as the front end reaches them, over the loopback
// IPC transport, with a fixed clock.
#include <gtest/gtest.h>

#include "agent/plan_commands.h"
#include "agent/plan_hooks.h"
#include "agent/plan_store.h"
#include "commands/router.h"
#include "platform/headless_shell.h"
#include "prompt/agent_time.h"
#include "support/loopback_ipc.h"
#include "support/plan_fixture.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

namespace fs = std::filesystem;
using kyv::testing::make_plan;
using kyv::testing::write_plan_fixture;

class PlanCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_plan_commands(router);
    ASSERT_TRUE(loopback.start());
    shell.subscribe([this](const platform::Event& e) {
      std::lock_guard lock(mu);
      events.push_back(e);
    });
  }
  void TearDown() override {
    loopback.stop();
    plan_hooks::update([](plan_hooks::Slots& s) { s = {}; });
  }

  Json invoke(const std::string& command, const Json& args) { return loopback.answer(command, args.dump()); }
  AgentPlanMeta stored(const std::string& id) {
    auto plan = plan_store::plan_store_load_plan(app(), id);
    EXPECT_TRUE(plan) << plan.error();
    return plan.value_or(AgentPlanMeta{});
  }
  std::vector<platform::Event> named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<platform::Event> out;
    for (const auto& e : events)
      if (e.name == name) out.push_back(e);
    return out;
  }
  doc_store::AppHandle app() { return {&shell, &states}; }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
  agent::time::ScopedClock clock{[] { return agent::time::SystemTime(std::chrono::seconds(1767323045)); }};
  std::mutex mu;
  std::vector<platform::Event> events;  // guarded by mu
};

TEST_F(PlanCommandsTest, ProposeApproveAndUpdate) {
  const Json proposal = {{"planId", "p1"},
                         {"title", "周报"},
                         {"originalQuestion", "整理本周笔记"},
                         {"steps", Json::array({Json{{"stepIndex", 5}, {"kind", "ai"}, {"goal", "收集"}},
                                                Json{{"stepIndex", 7}, {"kind", "ai"}, {"goal", "写作"}, {"readStepIds", {5}}},
                                                Json{{"stepIndex", 9}, {"kind", "ai"}, {"goal", "校对"}, {"tools", {" Fw ", " "}}}})}};
  const Json answer = invoke("propose_plan", proposal);
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["value"], (env.app_data() / "agent-plans" / "p1").string());
  ASSERT_EQ(named("agent-plan-status-changed").size(), 1u);
  EXPECT_EQ(named("agent-plan-status-changed")[0].payload.dump(), R"({"planId":"p1","status":"proposed"})");
  const AgentPlanMeta plan = stored("p1");
  EXPECT_EQ(dump_compact(decode::to_json(plan.steps)),
            R"([{"stepIndex":0,"kind":"ai","goal":"收集"},{"stepIndex":1,"kind":"ai","goal":"写作","readStepIds":[0]},)"
            R"({"stepIndex":2,"kind":"ai","goal":"校对","readStepIds":[1],"tools":["Fw"]}])");
  EXPECT_FALSE(plan.rootOutputStrategy);
  EXPECT_EQ(plan.createdAt, "2026-01-02T03:04:05Z");
  EXPECT_EQ(plan.updatedAt, "2026-01-02T03:04:05Z");
  EXPECT_EQ(plan.postPlanReview, (PostPlanReviewConfig{true, "pending", std::nullopt}));
  EXPECT_EQ(plan.completionGate, PlanCompletionGate{});
  EXPECT_EQ(plan.executionMode, PlanExecutionMode::Interactive);
  EXPECT_EQ(plan.status, "proposed");

  const std::string before = kyv::testing::read_file(env.app_data() / "agent-plans" / "p1" / "plan.json");
  EXPECT_EQ(invoke("propose_plan", proposal)["error"], "计划已存在: p1");
  EXPECT_EQ(kyv::testing::read_file(env.app_data() / "agent-plans" / "p1" / "plan.json"), before);
  EXPECT_EQ(named("agent-plan-status-changed").size(), 1u);

  // A proposed plan can be updated.
  const Json steps = Json::array({Json{{"stepIndex", 0}, {"kind", "ai"}, {"goal", "新"}}});
  EXPECT_EQ(invoke("agent_plan_update_proposed",
                   {{"planId", "p1"}, {"steps", steps}, {"title", "  "}, {"kbArticleOutputRelDir", " /kb/notes// "}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(stored("p1").title, "周报");
  EXPECT_EQ(stored("p1").kbArticleOutputRelDir, "kb/notes");
  EXPECT_EQ(stored("p1").steps.size(), 1u);
  ASSERT_TRUE(invoke("agent_plan_update_proposed", {{"planId", "p1"}, {"steps", steps}, {"kbArticleOutputRelDir", "/"}})["ok"]);
  EXPECT_FALSE(stored("p1").kbArticleOutputRelDir);
  EXPECT_EQ(invoke("agent_plan_update_proposed", {{"planId", "p1"}, {"steps", Json::array({Json{{"stepIndex", 0}, {"kind", "ai"}}})}})["error"],
            "invalid args `steps` for command `agent_plan_update_proposed`: missing field `goal`");

  EXPECT_EQ(invoke("approve_plan", {{"planId", "p1"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(named("agent-plan-status-changed").back().payload.dump(), R"({"planId":"p1","status":"approved"})");
  EXPECT_EQ(invoke("approve_plan", {{"planId", "p1"}})["error"],
            "PLAN_RUNTIME_ILLEGAL_TRANSITION: 非法状态迁移 approved -> approved");
  EXPECT_EQ(named("agent-plan-status-changed").size(), 2u);
  EXPECT_EQ(invoke("agent_plan_update_proposed", {{"planId", "p1"}, {"steps", steps}})["error"],
            "PLAN_RUNTIME_INVALID_STATE: 仅允许在 proposed 状态下更新计划，当前状态: approved");
  EXPECT_TRUE(invoke("agent_plan_update_proposed", {{"planId", "none"}, {"steps", steps}})["error"]
                  .get<std::string>()
                  .starts_with("PLAN_STORE_LOAD_FAILED: 读取 plan.json 失败: "));
}

// A plan folder that is a link out of the plans root: every command answers
// with the store's text and nothing is read or written there.
TEST_F(PlanCommandsTest, PlanFoldersLinkingOutOfTheRootAreRefused) {
  const fs::path elsewhere = env.root() / "elsewhere";
  fs::create_directories(elsewhere);
  write_plan_fixture(env.root(), make_plan("x", "t", {"a"}));  // env.root()/agent-plans/x
  fs::rename(env.root() / "agent-plans" / "x" / "plan.json", elsewhere / "plan.json");
  fs::create_directories(env.app_data() / "agent-plans");
  fs::create_directory_symlink(elsewhere, env.app_data() / "agent-plans" / "x");
  const std::string before = kyv::testing::read_file(elsewhere / "plan.json");
  const Json empty = Json::array();
  const std::vector<std::pair<std::string, Json>> cases = {
      {"agent_plan_load", {{"planId", "x"}}},
      {"approve_plan", {{"planId", "x"}}},
      {"agent_plan_finish", {{"planId", "x"}, {"status", "done"}}},
      {"agent_plan_update_proposed", {{"planId", "x"}, {"steps", empty}}},
      {"agent_plan_create", {{"planId", "x"}, {"title", "t"}, {"originalQuestion", "q"}, {"steps", empty}}},
  };
  for (const auto& [command, args] : cases) {
    const std::string error = invoke(command, args)["error"];
    EXPECT_TRUE(error.ends_with("plan.json 失败: 目标路径越界")) << command << ": " << error;
  }
  EXPECT_EQ(kyv::testing::read_file(elsewhere / "plan.json"), before);
}

TEST_F(PlanCommandsTest, CreateChecksTheRootOutput) {
  const Json two = Json::array({Json{{"stepIndex", 0}, {"kind", "ai"}, {"goal", "a"}},
                                Json{{"stepIndex", 1}, {"kind", "ai"}, {"goal", "b"}}});
  Json args = {{"planId", "c1"}, {"title", "t"}, {"originalQuestion", "请给出最终总结"}, {"steps", two}, {"rootOutputStepIndex", 9}};
  ASSERT_EQ(invoke("agent_plan_create", args)["ok"], true);
  EXPECT_EQ(stored("c1").rootOutputStrategy, PlanRootOutputStrategy::UseLastCompletedStep);
  EXPECT_FALSE(stored("c1").rootOutputStepIndex);
  EXPECT_EQ(stored("c1").status, "running");
  EXPECT_TRUE(named("agent-plan-status-changed").empty());

  args["planId"] = "c2";
  args["originalQuestion"] = "问题";
  EXPECT_EQ(invoke("agent_plan_create", args)["error"], "rootOutputStepIndex=9 超出步骤范围（当前 0..=1）");
  EXPECT_TRUE(fs::is_directory(env.app_data() / "agent-plans" / "c2"));
  EXPECT_FALSE(fs::exists(env.app_data() / "agent-plans" / "c2" / "plan.json"));
  EXPECT_EQ(invoke("agent_plan_create", {{"planId", "c3"}, {"title", "t"}, {"originalQuestion", "q"},
                                         {"steps", Json::array()}, {"rootOutputStepIndex", 0}})["error"],
            "rootOutputStepIndex=0 超出步骤范围（当前 0..=0）");

  write_plan_fixture(env.app_data(), make_plan("p", "parent", {"a", "b", "c"}));
  ASSERT_EQ(invoke("agent_plan_create", {{"planId", "p/step-2"}, {"title", "t"}, {"originalQuestion", "q"}, {"steps", two}})["ok"], true);
  EXPECT_EQ(stored("p/step-2").parentPlanId, "p");
  EXPECT_EQ(stored("p/step-2").parentStepIndex, 2u);
  EXPECT_FALSE(stored("p/step-2").postPlanReview);

  args["planId"] = "c4";
  args["rootOutputStrategy"] = Json{{"use_specific_step", nullptr}};
  args["rootOutputStepIndex"] = 1;
  ASSERT_EQ(invoke("agent_plan_create", args)["ok"], true);
  EXPECT_EQ(stored("c4").rootOutputStrategy, PlanRootOutputStrategy::UseSpecificStep);
  EXPECT_EQ(stored("c4").rootOutputStepIndex, 1u);
  args["planId"] = "c5";
  args["rootOutputStrategy"] = 1;
  EXPECT_EQ(invoke("agent_plan_create", args)["error"],
            "invalid args `rootOutputStrategy` for command `agent_plan_create`: invalid type: integer `1`, expected enum "
            "PlanRootOutputStrategy");
  args["planId"] = "c6";
  args["rootOutputStrategy"] = "use_specific_step";
  args.erase("rootOutputStepIndex");
  EXPECT_EQ(invoke("agent_plan_create", args)["error"], "rootOutputStrategy=use_specific_step 时必须提供 rootOutputStepIndex");
}

TEST_F(PlanCommandsTest, GetListAndLoad) {
  EXPECT_EQ(invoke("agent_plan_list", Json::object())["value"], Json::array());
  AgentPlanMeta may1 = make_plan("may1", "一", {"a", "b"});
  may1.createdAt = "2026-05-01T00:00:00Z";
  AgentPlanMeta may2 = make_plan("may2", "二", {"a"});
  may2.createdAt = "2026-05-02T00:00:00Z";
  may2.currentStep = 2;
  write_plan_fixture(env.app_data(), may1);
  write_plan_fixture(env.app_data(), may2);
  write_plan_fixture(env.app_data(), make_plan("may2/step-0", "sub", {"x"}));
  AgentPlanMeta copied = make_plan("copied", "copied", {});
  copied.parentPlanId = "x";
  write_plan_fixture(env.app_data(), copied);
  kyv::testing::write_file(env.app_data() / "agent-plans" / "broken" / "plan.json", "{");
  kyv::testing::write_file(env.app_data() / "agent-plans" / "file.txt", "x");
  const Json list = invoke("agent_plan_list", Json::object())["value"];
  ASSERT_EQ(list.size(), 2u) << list.dump();
  EXPECT_EQ(list[0]["planId"], "may2");
  EXPECT_EQ(list[1]["planId"], "may1");

  kyv::testing::write_step_output(env.app_data(), "may1", 0, "out");
  kyv::testing::write_step_output(env.app_data(), "may1", 1, " \n");
  const Json got = invoke("get_plan", {{"planId", "may1"}})["value"];
  EXPECT_EQ(got["persistedState"]["stepsSummary"].dump(),
            R"([{"stepIndex":0,"hasOutput":true},{"stepIndex":1,"hasOutput":false}])");
  EXPECT_EQ(got["runtimeState"], Json::object());
  EXPECT_EQ(invoke("get_plan", {{"planId", "may2"}})["value"]["runtimeState"].dump(), R"({"currentStepIndex":2})");
  EXPECT_EQ(invoke("get_plan", {{"planId", ""}})["error"], "plan_id 不能为空");

  // A plan stored as running that no executor holds was interrupted.
  AgentPlanMeta running = make_plan("run", "跑", {"a", "b", "c"});
  running.status = "running";
  running.currentStep = 2;
  write_plan_fixture(env.app_data(), running);
  kyv::testing::write_file(env.app_data() / "agent-plans" / "run" / "report" / "final.md", "# 报告");
  const Json loaded = invoke("agent_plan_load", {{"planId", "run"}})["value"];
  EXPECT_EQ(loaded["reportDone"].dump(), R"({"reportTitle":"跑","summary":"","finalContent":"# 报告"})");
  EXPECT_EQ(loaded["researchContext"], "");
  ASSERT_EQ(named("agent-plan-interrupted").size(), 1u);
  EXPECT_EQ(named("agent-plan-interrupted")[0].payload.dump(),
            R"({"errorMsg":"执行中断（应用已关闭），点击「恢复研究」继续。","planId":"run","resumeFromStep":3})");
  running.currentStep.reset();
  running.planId = "run0";
  write_plan_fixture(env.app_data(), running);
  invoke("agent_plan_load", {{"planId", "run0"}});
  EXPECT_EQ(named("agent-plan-interrupted").back().payload["resumeFromStep"], 0);
  EXPECT_TRUE(invoke("agent_plan_load", {{"planId", "may1"}})["value"]["reportDone"].is_null());
  std::vector<std::string> restored;
  plan_hooks::update([&](plan_hooks::Slots& s) {
    s.plan_is_running = [](std::string_view id) { return id == "run"; };
    s.restore_plan_tasks = [&](const doc_store::AppHandle&, std::string_view id, const std::vector<PlanExternalTaskRef>& tasks) {
      restored.push_back(std::string(id) + ":" + std::to_string(tasks.size()));
    };
    s.read_all_steps_context = [](const doc_store::AppHandle&, std::string_view id) { return "ctx of " + std::string(id); };
  });
  EXPECT_EQ(invoke("agent_plan_load", {{"planId", "run"}})["value"]["researchContext"], "ctx of run");
  EXPECT_EQ(named("agent-plan-interrupted").size(), 2u);
  AgentPlanMeta waiting = make_plan("wait", "w", {"a"});
  waiting.status = "waiting_external";
  waiting.completionGate->pendingExternalTasks = {{"t1", "p", "x", 0, "running"}};
  write_plan_fixture(env.app_data(), waiting);
  invoke("agent_plan_load", {{"planId", "wait"}});
  invoke("agent_plan_load", {{"planId", "run"}});
  EXPECT_EQ(restored, std::vector<std::string>{"wait:1"});
}

TEST_F(PlanCommandsTest, FinishChecksTheGateOnlyForDone) {
  AgentPlanMeta plan = make_plan("f", "t", {"a"});
  plan.status = "running";
  plan.completionGate->pendingExternalTasks = {{"t1", "plug", "tool", 0, "running"}};
  write_plan_fixture(env.app_data(), plan);
  const fs::path file = env.app_data() / "agent-plans" / "f" / "plan.json";
  const std::string before = kyv::testing::read_file(file);
  EXPECT_EQ(invoke("agent_plan_finish", {{"planId", "f"}, {"status", "done"}})["error"],
            "PLAN_CLOSE_BLOCKED: external_task:t1:running");
  EXPECT_EQ(kyv::testing::read_file(file), before);
  EXPECT_EQ(invoke("agent_plan_finish", {{"planId", "f"}, {"status", "DONE"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(stored("f").status, "DONE");

  AgentPlanMeta done = make_plan("d", "t", {"a"});
  done.status = "done";
  done.updatedAt = "2020-01-01T00:00:00Z";
  write_plan_fixture(env.app_data(), done);
  ASSERT_EQ(invoke("agent_plan_finish", {{"planId", "d"}, {"status", "error"}})["ok"], true);
  EXPECT_EQ(stored("d").status, "error");
  EXPECT_EQ(stored("d").updatedAt, "2020-01-01T00:00:00Z");
  EXPECT_TRUE(named("agent-plan-status-changed").empty());

  AgentPlanMeta clear = make_plan("ok", "t", {"a"});
  clear.postPlanReview = PostPlanReviewConfig{false, "skipped", std::nullopt};
  write_plan_fixture(env.app_data(), clear);
  int completions = 0;
  plan_hooks::update([&](plan_hooks::Slots& s) {
    s.write_plan_node_completion_for_dir = [&](const doc_store::AppHandle&, std::string_view, const fs::path&,
                                               const AgentPlanMeta& p) -> Result<void> {
      ++completions;
      EXPECT_EQ(p.status, "done");
      return fail(std::string("ignored"));
    };
  });
  EXPECT_EQ(invoke("agent_plan_finish", {{"planId", "ok"}, {"status", "done"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace kyv::agent
