// Sub-plans, required child plans of roles and the external tasks of plan
// steps.
#include <gtest/gtest.h>

#include "agent/plan_commands.h"
#include "agent/plan_external_tasks.h"
#include "agent/plan_hooks.h"
#include "agent/plan_store.h"
#include "agent/plan_subplans.h"
#include "commands/router.h"
#include "platform/headless_shell.h"
#include "prompt/hooks.h"
#include "support/loopback_ipc.h"
#include "support/plan_fixture.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

namespace fs = std::filesystem;
using kyv::testing::make_plan;
using kyv::testing::write_plan_fixture;

class PlanTreeTest : public ::testing::Test {
 protected:
  PlanTreeTest() {
    shell.subscribe([this](const platform::Event& e) {
      std::lock_guard lock(mu);
      events.push_back(e.name + " " + dump_compact(e.payload));
    });
    prompt::update_hooks([](prompt::Hooks& hooks) {
      hooks.get_role_def = [](const prompt::Hooks::App&, std::string_view id) -> std::optional<prompt::RoleDef> {
        prompt::RoleDef role;
        role.id = std::string(id);
        if (id == "writer" || id == "direct") {
          role.orchestration_contract = prompt::RoleOrchestrationContract{};
          if (id == "writer") role.orchestration_contract->execution_mode = prompt::RoleExecutionMode::ChildPlan;
          return role;
        }
        return std::nullopt;
      };
    });
    plan_hooks::update([this](plan_hooks::Slots& s) {
      s.start_plan_resume = [this](const doc_store::AppHandle&, std::string_view plan_id, std::string_view prefix,
                                   std::string_view question, std::optional<std::string_view> session) {
        resumes.push_back(fmt::format("{}|{}|{}|{}", plan_id, prefix, question, session.value_or("-")));
      };
    });
  }
  ~PlanTreeTest() override {
    prompt::update_hooks([](prompt::Hooks& hooks) { hooks.get_role_def = nullptr; });
    plan_hooks::update([](plan_hooks::Slots& s) { s = {}; });
  }

  doc_store::AppHandle app() { return {&shell, &states}; }
  AgentPlanMeta stored(const std::string& id) { return plan_store::plan_store_load_plan(app(), id).value(); }
  fs::path plans() { return env.app_data() / "agent-plans"; }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  std::mutex mu;
  std::vector<std::string> events;  // guarded by mu
  std::vector<std::string> resumes;
};

TEST_F(PlanTreeTest, SubPlansAreListedOverIpc) {
  write_plan_fixture(env.app_data(), make_plan("p", "t", {"a", "b", "c"}));
  write_plan_fixture(env.app_data(), make_plan("p/step-2", "two", {"x"}));
  write_plan_fixture(env.app_data(), make_plan("p/step-0", "zero", {"x"}));
  kyv::testing::write_file(plans() / "p" / "step-1" / "plan.json", "{broken");
  commands::Router router{&shell, &states};
  register_plan_commands(router);
  kyv::testing::LoopbackIpc loopback{router, shell};
  ASSERT_TRUE(loopback.start());
  EXPECT_EQ(dump_compact(loopback.value("agent_plan_list_sub_plans", R"({"parentPlanId":"p"})")),
            R"([{"planId":"p/step-0","parentStepIndex":0},{"planId":"p/step-2","parentStepIndex":2}])");
  const Json unknown = loopback.answer("agent_plan_list_sub_plans", R"({"parentPlanId":"nope"})");
  EXPECT_TRUE(unknown["error"].get<std::string>().starts_with("读取 plan.json 失败: ")) << unknown.dump();
  EXPECT_EQ(list_sub_plans_for_parent_step(app(), "p", 1).error().rfind("解析子计划 plan.json 失败: ", 0), 0u);
  EXPECT_TRUE(list_sub_plans_for_parent_step(app(), "p", 7)->empty());
  loopback.stop();
}

TEST_F(PlanTreeTest, RequiredChildPlans) {
  write_plan_fixture(env.app_data(), make_plan("p", "t", {"a", "b", "c"}));
  const std::optional<std::string> writer = " writer ";
  EXPECT_EQ(enforce_required_role_child_plan(app(), "p", 2, writer).error(),
            "角色 writer 的执行契约要求创建子计划，但步骤 2 未创建子计划");
  AgentPlanMeta child = make_plan("p/step-2", "c", {"x"});
  child.status = "running";
  write_plan_fixture(env.app_data(), child);
  EXPECT_EQ(enforce_required_role_child_plan(app(), "p", 2, writer).error(), "角色 writer 的子计划尚未完成（status=running）");

  const std::string before = kyv::testing::read_file(plans() / "p" / "plan.json");
  for (const std::optional<std::string>& role : {std::optional<std::string>("direct"), std::optional<std::string>("who"),
                                                 std::optional<std::string>()})
    EXPECT_TRUE(enforce_required_role_child_plan(app(), "p", 2, role));
  EXPECT_TRUE(enforce_required_role_child_plan(app(), "p/step-2", 0, writer));  // a sub-plan's step
  child.status = "done";
  write_plan_fixture(env.app_data(), child);  // done, but no artefacts
  EXPECT_TRUE(enforce_required_role_child_plan(app(), "p", 2, writer));
  EXPECT_EQ(kyv::testing::read_file(plans() / "p" / "plan.json"), before);

  child.completionGate->artifacts = {{"kb_file", "a.md", "text/markdown", std::nullopt, "Fw", 0},
                                     {"download", "b.pptx", std::nullopt, "deck", std::nullopt, 0}};
  write_plan_fixture(env.app_data(), child);
  AgentPlanMeta parent = stored("p");
  parent.completionGate->artifacts = {{"kb_file", "a.md", "text/markdown", std::nullopt, "Fw", 2}};
  write_plan_fixture(env.app_data(), parent);
  kyv::testing::write_file(plans() / "p" / "step-2" / "meta.json", R"({"zeta":1,"artifacts":[],"alpha":{"b":2,"a":1}})");
  ASSERT_TRUE(enforce_required_role_child_plan(app(), "p", 2, writer));
  ASSERT_EQ(stored("p").completionGate->artifacts.size(), 2u);
  EXPECT_EQ(stored("p").completionGate->artifacts[1].stepIndex, 2u);
  EXPECT_EQ(kyv::testing::read_file(plans() / "p" / "step-2" / "meta.json"), R"({
  "alpha": {
    "a": 1,
    "b": 2
  },
  "artifacts": [
    {
      "kind": "kb_file",
      "mediaType": "text/markdown",
      "reference": "a.md",
      "sourceTool": "Fw",
      "stepIndex": 2
    },
    {
      "kind": "download",
      "reference": "b.pptx",
      "stepIndex": 2,
      "summary": "deck"
    }
  ],
  "zeta": 1
})");
  ASSERT_TRUE(enforce_required_role_child_plan(app(), "p", 2, writer));  // again: nothing new
  EXPECT_EQ(stored("p").completionGate->artifacts.size(), 2u);

  for (const std::string& untouched : {std::string("{not json"), std::string("[1,2]")}) {
    kyv::testing::write_file(plans() / "p" / "step-2" / "meta.json", untouched);
    ASSERT_TRUE(enforce_required_role_child_plan(app(), "p", 2, writer));
    EXPECT_EQ(kyv::testing::read_file(plans() / "p" / "step-2" / "meta.json"), untouched);
  }
  kyv::testing::write_file(plans() / "p" / "step-2" / "meta.json", "null");
  ASSERT_TRUE(enforce_required_role_child_plan(app(), "p", 2, writer));
  EXPECT_EQ(Json::parse(kyv::testing::read_file(plans() / "p" / "step-2" / "meta.json")).size(), 1u);
}

TEST(SubPlanTexts, QuestionRewritesAndGuidance) {
  EXPECT_EQ(kSubPlanNoNetworkText.size(), 166u);
  EXPECT_EQ(kMultiAspectSubPlanGuidance.size(), 462u);
  EXPECT_TRUE(kMultiAspectSubPlanGuidance.ends_with("\n"));

  AgentPlanMeta parent = make_plan("p", "t", {"x", "  收集资料  "});
  parent.originalQuestion = "周报";
  AgentPlanStepMeta step{2, "ai", "写总结", std::nullopt, std::vector<std::uint32_t>{1, 3}, std::nullopt};
  EXPECT_EQ(build_subplan_original_question(parent, step),
            "写总结\n\n父计划原始任务：周报\n\n【父计划依赖】当前子计划必须围绕 父计划步骤 1（收集资料）、父计划步骤 3 "
            "的已产出内容展开。读取这些内容时，必须使用 Po(planId=\"p\", stepIndex=N)（读父计划步骤输出）。"
            "若子计划步骤文案里出现“步骤 N / step N”，且 N 属于这些依赖，默认指父计划步骤，而不是本子计划步骤。");
  AgentPlanMeta blank = make_plan("q", "t", {});
  blank.originalQuestion = " ";
  AgentPlanStepMeta bare{0, "ai", " ", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(build_subplan_original_question(blank, bare), "（未提供）");
  blank.originalQuestion = "整理，不联网";
  EXPECT_TRUE(build_subplan_original_question(blank, bare).ends_with(std::string(kSubPlanNoNetworkText)));

  auto first_goal = [](std::string goal, std::vector<std::uint32_t> reads) {
    AgentPlanStepMeta parent_step{0, "ai", "g", std::nullopt, std::move(reads), std::nullopt};
    std::vector<AgentPlanStepMeta> steps = {{0, "ai", std::move(goal)}, {1, "ai", "步骤1 stays"}};
    auto out = rewrite_subplan_steps_for_parent_context(std::move(steps), parent_step);
    EXPECT_EQ(out[1].goal, "步骤1 stays");
    return out[0].goal;
  };
  EXPECT_EQ(first_goal("阅读步骤1的结论并扩写", {1}), "阅读父计划步骤1的结论并扩写");
  EXPECT_EQ(first_goal("see step-2 and Step 2", {2}), "see parent step 2 and parent step 2");
  EXPECT_EQ(first_goal(" 扩写 ", {4}), "基于父计划步骤 4 的现有输出，扩写");
  EXPECT_EQ(first_goal("扩写", {1, 4}), "扩写");
  EXPECT_EQ(first_goal("父步1与父计划步骤2", {1}), "父步1与父计划步骤2");  // already canonical somewhere
  EXPECT_EQ(first_goal("看步骤12", {1}), "看父计划步骤12");
  EXPECT_EQ(first_goal("parent step 3 and step 3", {3}), "parent step 3 and parent step 3");

  EXPECT_TRUE(build_multi_aspect_subplan_guidance("请每个方面都做成子计划"));
  EXPECT_FALSE(build_multi_aspect_subplan_guidance("  "));
  EXPECT_FALSE(build_multi_aspect_subplan_guidance("写周报"));

  EXPECT_EQ(find_parent_plan_id_recursive(Json::parse(R"({"steps":[{"parentPlanId":" p "}]})")), "p");
  EXPECT_EQ(find_parent_plan_id_recursive(Json::parse(R"({"parent_plan_id":"","x":{"parentPlanId":"q"}})")), "q");
  EXPECT_EQ(find_parent_plan_id_recursive(Json::parse(R"({"parentPlanId":"b","parent_plan_id":"a"})")), "a");
  EXPECT_EQ(find_parent_plan_id_recursive(Json::parse(R"({"b":{"parentPlanId":"late"},"a":[{"parent_plan_id":"early"}]})")),
            "early");
  EXPECT_EQ(find_parent_plan_id_recursive(Json::parse(R"([1,"x",{"parentPlanId":" "}])")), std::nullopt);
}

TEST_F(PlanTreeTest, ExternalTasksMoveThePlanOn) {
  AgentPlanMeta plan = make_plan("p", "t", {"a", "b", "c"});
  plan.status = "waiting_external";
  plan.originalQuestion = "做个PPT";
  plan.completionGate.reset();
  write_plan_fixture(env.app_data(), plan);
  ASSERT_TRUE(record_plan_external_task(app(), "p", 2, "t1", "plug", "deck", std::nullopt, "req-9-step-2", "desktop:s"));
  ASSERT_TRUE(record_plan_external_task(app(), "p", 3, "t2", "plug", "deck", "https://feed", "req-9-step-2", std::nullopt));
  ASSERT_TRUE(record_plan_external_task(app(), "p", 2, "t1", "plug", "deck", std::nullopt, "req-9-step-2", "desktop:s"));
  ASSERT_TRUE(record_plan_external_task(app(), "rag", 2, "t9", "plug", "deck", std::nullopt, "r", std::nullopt));
  AgentPlanMeta recorded = stored("p");
  ASSERT_EQ(recorded.completionGate->pendingExternalTasks.size(), 2u);
  EXPECT_EQ(recorded.completionGate->pendingExternalTasks[0].requestIdPrefix, "req-9");
  EXPECT_EQ(recorded.completionGate->pendingExternalTasks[1].requestIdPrefix, "req-9-step-2");
  EXPECT_EQ(recorded.completionGate->pendingExternalTasks[0].expectedArtifactKind, "download");
  EXPECT_EQ(dump_compact(decode::to_json(recorded.completionGate->requiredArtifacts)),
            R"([{"kind":"download","reference":"","summary":"外部长任务最终可下载交付物","sourceTool":"deck","stepIndex":2}])");
  EXPECT_TRUE(events.empty());

  const PlanArtifactRef deck{"download", "a.pptx", std::nullopt, std::nullopt, "deck", 2};
  const PlanArtifactRef notes{"download", "b.pdf", std::nullopt, std::nullopt, "deck", 2};
  AgentPlanMeta with_one = stored("p");
  with_one.completionGate->artifacts = {deck};
  write_plan_fixture(env.app_data(), with_one);
  ASSERT_TRUE(finish_plan_external_task(app(), "p", "t1", "done", {deck, notes}, std::nullopt));
  EXPECT_EQ(stored("p").completionGate->artifacts.size(), 2u);
  EXPECT_EQ(stored("p").status, "waiting_external");
  EXPECT_TRUE(resumes.empty());

  ASSERT_TRUE(finish_plan_external_task(app(), "p", "t2", "done", {notes}, std::nullopt));
  EXPECT_EQ(stored("p").status, "running");
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], R"(agent-plan-status-changed {"planId":"p","status":"running"})");
  EXPECT_EQ(events[3], R"(agent-plan-external-task-terminal {"planId":"p","planStatus":"running","status":"done","taskId":"t2"})");
  EXPECT_EQ(resumes, std::vector<std::string>{"p|req-9-step-2|做个PPT|-"});

  events.clear();
  ASSERT_TRUE(finish_plan_external_task(app(), "p", "unknown", "done", {deck}, std::nullopt));
  ASSERT_TRUE(finish_plan_external_task(app(), "rag", "t1", "done", {deck}, std::nullopt));
  EXPECT_TRUE(events.empty());
}

TEST_F(PlanTreeTest, TerminalStatesOfATask) {
  struct Case {
    std::string status;
    bool artifacts;
    std::string task_status;
    std::string plan_status;
  };
  const std::vector<Case> cases = {
      {"done", false, "waiting_human", "waiting_human"},
      {"failed", true, "error", "error"},
      {"cancelled", true, "cancelled", "cancelled"},
  };
  for (const Case& c : cases) {
    AgentPlanMeta plan = make_plan("x", "t", {"a"});
    plan.status = "waiting_external";
    plan.completionGate->pendingExternalTasks = {{"t1", "plug", "deck", 0, "running"}};
    write_plan_fixture(env.app_data(), plan);
    std::vector<PlanArtifactRef> given;
    if (c.artifacts) given.push_back({"download", "a", std::nullopt, std::nullopt, std::nullopt, 0});
    ASSERT_TRUE(finish_plan_external_task(app(), "x", "t1", c.status, given, "boom"));
    const AgentPlanMeta after = stored("x");
    EXPECT_EQ(after.completionGate->pendingExternalTasks[0].status, c.task_status) << c.status;
    EXPECT_EQ(after.status, c.plan_status) << c.status;
    if (c.status == "done")
      EXPECT_EQ(after.completionGate->pendingExternalTasks[0].errorMessage, "外部任务已结束，但没有返回可下载交付物");
  }
  EXPECT_TRUE(resumes.empty());
}

// A task that ends while the step that started it still runs: the plan is
// "running" and its executor holds it; no second run may start.
TEST_F(PlanTreeTest, ARunningPlanHeldByItsExecutorGetsNoResume) {
  bool held = true;
  plan_hooks::update([&](plan_hooks::Slots& s) { s.plan_is_running = [&](std::string_view) { return held; }; });
  for (bool holder : {true, false}) {
    held = holder;
    AgentPlanMeta plan = make_plan("h", "t", {"a"});
    plan.status = "running";
    plan.completionGate->pendingExternalTasks = {{"t1", "plug", "deck", 0, "running", std::nullopt, "download",
                                                  std::nullopt, "s1", std::nullopt}};
    write_plan_fixture(env.app_data(), plan);
    resumes.clear();
    ASSERT_TRUE(finish_plan_external_task(app(), "h", "t1", "done",
                                          {{"download", "a", std::nullopt, std::nullopt, std::nullopt, 0}}, std::nullopt));
    EXPECT_EQ(resumes.size(), holder ? 0u : 1u) << holder;
    if (!holder) EXPECT_EQ(resumes[0], "h|external-t1|question of h|s1");
  }
}

}  // namespace
}  // namespace kyv::agent
