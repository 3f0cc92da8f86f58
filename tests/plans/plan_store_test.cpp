// Loading, saving and changing plans: stamps, the guarded transition, the
// finished-plan check and the per-plan lock.
#include <gtest/gtest.h>

#include <thread>

#include "agent/plan_store.h"
#include "platform/headless_shell.h"
#include "prompt/agent_time.h"
#include "support/plan_fixture.h"
#include "support/temp_env.h"

namespace kyv::agent::plan_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::make_plan;
using kyv::testing::write_plan_fixture;

class PlanStoreTest : public ::testing::Test {
 protected:
  fs::path plan_file(const std::string& id) { return plan_paths::plan_dir(app, id).value() / "plan.json"; }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  doc_store::AppHandle app{&shell, nullptr};
  agent::time::ScopedClock clock{[] { return agent::time::SystemTime(std::chrono::seconds(1767323045)); }};
};

TEST_F(PlanStoreTest, SaveStampsAndKeepsPresentVersions) {
  AgentPlanMeta plan = make_plan("p", "t", {"a"});
  plan.schemaVersion.reset();
  plan.runtimeVersion = "3";
  write_plan_fixture(env.app_data(), plan);
  ASSERT_TRUE(plan_store_save_plan(app, "p", plan));
  const AgentPlanMeta loaded = plan_store_load_plan(app, "p").value();
  EXPECT_EQ(loaded.updatedAt, "2026-01-02T03:04:05Z");
  EXPECT_EQ(loaded.schemaVersion, "2");
  EXPECT_EQ(loaded.runtimeVersion, "3");
  EXPECT_EQ(kyv::testing::read_file(plan_file("p")), plan_to_pretty_json(loaded));
}

TEST_F(PlanStoreTest, LoadAndSaveFailures) {
  AgentPlanMeta plan = make_plan("gone", "t", {});
  EXPECT_EQ(plan_store_save_plan(app, "gone", plan).error(), "写入 plan.json 失败: No such file or directory");
  EXPECT_FALSE(fs::exists(env.app_data() / "agent-plans"));
  EXPECT_EQ(plan_store_load_plan(app, "gone").error(), "读取 plan.json 失败: No such file or directory");
  EXPECT_EQ(plan_store_load_plan(app, "").error(), "plan_id 不能为空");

  kyv::testing::write_file(plan_file("bad"), R"({"planId":"bad"})");
  EXPECT_EQ(plan_store_load_plan(app, "bad").error(), "解析 plan.json 失败: missing field `title`");
  kyv::testing::write_file(plan_file("bad"), "{} trailing");
  EXPECT_TRUE(plan_store_load_plan(app, "bad").error().starts_with("解析 plan.json 失败: ")) << "trailing text";

  // A folder where the temporary file goes: the save fails, the plan stays.
  write_plan_fixture(env.app_data(), make_plan("kept", "old", {}));
  const std::string before = kyv::testing::read_file(plan_file("kept"));
  fs::create_directory(plan_file("kept").string() + ".tmp");
  AgentPlanMeta changed = make_plan("kept", "new", {});
  EXPECT_TRUE(plan_store_save_plan(app, "kept", changed).error().starts_with("写入 plan.json 失败: "));
  EXPECT_EQ(kyv::testing::read_file(plan_file("kept")), before);
}

TEST_F(PlanStoreTest, APlanFolderThatLinksOutOfTheRootIsRefused) {
  // The plan "x" exists elsewhere; agent-plans/x (and a dangling one) lead there.
  const fs::path elsewhere = env.root() / "elsewhere";
  AgentPlanMeta plan = make_plan("x", "t", {});
  kyv::testing::write_file(elsewhere / "plan.json", plan_to_pretty_json(plan));
  const std::string before = kyv::testing::read_file(elsewhere / "plan.json");
  fs::create_directories(env.app_data() / "agent-plans");
  fs::create_directory_symlink(elsewhere, env.app_data() / "agent-plans" / "x");
  fs::create_directory_symlink(env.root() / "nowhere", env.app_data() / "agent-plans" / "y");
  for (const char* id : {"x", "y"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(plan_store_load_plan(app, id).error(), "读取 plan.json 失败: 目标路径越界");
    AgentPlanMeta copy = make_plan(id, "t", {});
    EXPECT_EQ(plan_store_save_plan(app, id, copy).error(), "写入 plan.json 失败: 目标路径越界");
    EXPECT_EQ(plan_runtime_transition(app, id, "approved").error(),
              "PLAN_STORE_LOAD_FAILED: 读取 plan.json 失败: 目标路径越界");
  }
  EXPECT_EQ(kyv::testing::read_file(elsewhere / "plan.json"), before);
  EXPECT_FALSE(fs::exists(env.root() / "nowhere"));
  // A link that stays inside the root is fine.
  write_plan_fixture(env.app_data(), make_plan("real", "t", {}));
  fs::create_directory_symlink("real", env.app_data() / "agent-plans" / "alias");
  EXPECT_TRUE(plan_store_load_plan(app, "alias"));
}

TEST_F(PlanStoreTest, GuardedTransitions) {
  write_plan_fixture(env.app_data(), make_plan("p", "t", {"a"}));
  ASSERT_TRUE(plan_runtime_transition(app, "p", "approved"));
  EXPECT_EQ(plan_store_load_plan(app, "p")->status, "approved");
  const std::string after = kyv::testing::read_file(plan_file("p"));
  EXPECT_EQ(plan_runtime_transition(app, "p", "approved").error(),
            "PLAN_RUNTIME_ILLEGAL_TRANSITION: 非法状态迁移 approved -> approved");
  EXPECT_EQ(kyv::testing::read_file(plan_file("p")), after);
  EXPECT_EQ(plan_runtime_transition(app, "", "approved").error(), "PLAN_STORE_LOAD_FAILED: plan_id 不能为空");
  EXPECT_TRUE(plan_runtime_transition(app, "none", "approved")
                  .error()
                  .starts_with("PLAN_STORE_LOAD_FAILED: 读取 plan.json 失败: "));

  const std::vector<std::tuple<std::string, std::string, bool>> moves = {
      {"approved", "running", true},        {"running", "running", false},       {"running", "waiting_external", true},
      {"waiting_external", "done", false},  {"waiting_external", "waiting_human", true},
      {"waiting_human", "needs_repair", false}, {"waiting_human", "running", true}, {"running", "needs_repair", true},
      {"needs_repair", "cancelled", true},  {"cancelled", "running", false},
  };
  for (const auto& [from, to, allowed] : moves) {
    AgentPlanMeta plan = make_plan("m", "t", {});
    plan.status = from;
    write_plan_fixture(env.app_data(), plan);
    EXPECT_EQ(plan_runtime_transition(app, "m", to).has_value(), allowed) << from << " -> " << to;
  }
  for (const char* final_status : {"done", "error", "cancelled", "RUNNING"}) {
    AgentPlanMeta plan = make_plan("m", "t", {});
    plan.status = final_status;
    write_plan_fixture(env.app_data(), plan);
    EXPECT_FALSE(plan_runtime_transition(app, "m", "running")) << final_status;
  }
}

TEST_F(PlanStoreTest, FinishedPlanCheck) {
  AgentPlanMeta plan = make_plan("p", "t", {"a", "b", "c"});
  plan.status = "running";
  EXPECT_TRUE(plan_runtime_validate_state_combo(plan, {}));
  plan.status = "done";
  EXPECT_EQ(plan_runtime_validate_state_combo(plan, {true, true}).error(),
            "PLAN_RUNTIME_INVALID_STATE: plan 为 done 但步骤输出数量不一致");
  EXPECT_EQ(plan_runtime_validate_state_combo(plan, {true, false, true}).error(),
            "PLAN_RUNTIME_INVALID_STATE: plan 为 done 但存在未完成步骤");
  plan.completionGate.reset();
  EXPECT_TRUE(plan_runtime_validate_state_combo(plan, {true, true, true}));

  PlanCompletionGate gate;
  gate.pendingExternalTasks = {{"t1", "plug", "tool", 0, "running"}, {"t2", "plug", "tool", 1, "done"}};
  gate.requiredArtifacts = {{"report", "", std::nullopt, std::nullopt, std::nullopt, 2},
                            {"kb_file", "", "text/markdown", std::nullopt, "Fw", std::nullopt}};
  gate.artifacts = {{"report", "r.md", std::nullopt, std::nullopt, std::nullopt, 1},
                    {"kb_file", "a.md", "text/markdown", std::nullopt, std::nullopt, 0}};
  gate.reviewDecision = PlanReviewDecision{PlanReviewVerdict::Repair, {}, {}, {}};
  plan.completionGate = gate;
  plan.postPlanReview = PostPlanReviewConfig{true, "pending", std::nullopt};
  EXPECT_EQ(plan_runtime_validate_state_combo(plan, {true, true, true}).error(),
            "PLAN_RUNTIME_INVALID_STATE: plan 为 done 但完成门禁未通过：外部任务 t1 尚未完成（running）；"
            "缺少必需产物 report；计划复盘尚未给出 complete 决策");

  plan.completionGate->pendingExternalTasks[0].status = "done";
  plan.completionGate->artifacts[0].stepIndex = 2;
  plan.executionMode = PlanExecutionMode::Unattended;
  EXPECT_TRUE(plan_runtime_validate_state_combo(plan, {true, true, true}));
}

TEST_F(PlanStoreTest, StatusEventAndStepOutputs) {
  std::vector<platform::Event> seen;
  shell.subscribe([&](const platform::Event& e) { seen.push_back(e); });
  plan_event_emit_status_changed(app, "p", "approved");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, "agent-plan-status-changed");
  EXPECT_EQ(seen[0].payload.dump(), R"({"planId":"p","status":"approved"})");

  kyv::testing::write_step_output(env.app_data(), "p", 0, " \n\t");
  kyv::testing::write_step_output(env.app_data(), "p", 1, "\u3000x");
  kyv::testing::write_step_output(env.app_data(), "p", 2, "\xFF\xFE");
  EXPECT_FALSE(step_output_present(app, "p", 0));
  EXPECT_TRUE(step_output_present(app, "p", 1));
  EXPECT_FALSE(step_output_present(app, "p", 2));
  EXPECT_FALSE(step_output_present(app, "p", 3));
  EXPECT_FALSE(step_output_present(app, "../p", 1));
}

TEST_F(PlanStoreTest, ConcurrentUpdatesLoseNothing) {
  write_plan_fixture(env.app_data(), make_plan("p", "t", {"a"}));
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto updated = plan_store_update(app, "p", [&](AgentPlanMeta& plan) -> Result<void> {
          plan.completionGate->artifacts.push_back(
              {"kb_file", std::to_string(t) + "-" + std::to_string(i), std::nullopt, std::nullopt, std::nullopt, 0});
          return ok();
        });
        ASSERT_TRUE(updated) << updated.error();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(plan_store_load_plan(app, "p")->completionGate->artifacts.size(), std::size_t(kThreads * kEach));

  const std::string before = kyv::testing::read_file(plan_file("p"));
  auto refused = plan_store_update(app, "p", [](AgentPlanMeta& plan) -> Result<void> {
    plan.title = "changed";
    return fail(std::string("no"));
  });
  EXPECT_EQ(refused.error(), "no");
  EXPECT_EQ(kyv::testing::read_file(plan_file("p")), before);
  EXPECT_EQ(plan_store_update(app, "p/x", [](AgentPlanMeta&) { return ok(); }).error(),
            "plan_id 第 2 段须为 step-<数字>，当前: x");
}

}  // namespace
}  // namespace kyv::agent::plan_store
