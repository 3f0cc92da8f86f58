// A plan step's run trace: the lifecycle writers in calling order, the
// checkpoint file and the prompt provenance.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/prompt_provenance.h"
#include "agent/runtime_events.h"
#include "platform/headless_shell.h"
#include "prompt/agent_time.h"
#include "support/run_trace_files.h"
#include "support/temp_env.h"

namespace kyv::agent::runtime_events {
namespace {

namespace fs = std::filesystem;

std::string without_common(Json line) {
  for (const char* key : {"event", "runId", "schemaVersion", "seq", "ts"}) line.erase(key);
  return line.dump();
}

class PlanStepTraceTest : public ::testing::Test {
 protected:
  fs::path artifacts(const std::string& plan, int step) {
    return env.app_data() / "agent-plans" / plan / ("step-" + std::to_string(step)) / "artifacts";
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  doc_store::AppHandle app{&shell, nullptr};
  agent::time::ScopedClock clock{[] { return agent::time::SystemTime(std::chrono::seconds(1767323045)); }};
};

TEST_F(PlanStepTraceTest, LifecycleInCallingOrder) {
  const std::string run = append_run_started(app, "r1", "p1", 2, "writer", {"Fw", "Px"});
  EXPECT_EQ(run, "plan:p1:step:2:request:r1");
  append_prompt_built(app, "p1", 2, run, "artifacts/prompt-provenance.json", "writer", {"Fw", "Px"}, std::nullopt);
  RuntimeArtifactRefs refs;
  refs.promptProvenanceRef = "artifacts/prompt-provenance.json";
  refs.worklogRef = "worklog.jsonl";
  refs.checkpointRef = "artifacts/agent-run-checkpoint.json";
  write_checkpoint(app, "p1", 2, run, AgentRunState::Checkpointed, refs);
  append_checkpoint_saved(app, "p1", 2, run, refs);
  append_tool_call_requested(app, "r1", "p1", 2, "c1", "Zz", Json{{"tool", "Zz"}});
  append_tool_policy_decided(app, "r1", "p1", 2, "c1", "Zz", "role_tool_allowlist", "deny", "unknown_tool");
  append_run_completed(app, "p1", 2, run, "答案");
  append_run_failed(app, "p1", 2, run, std::string(500, 'e'));

  const std::vector<Json> lines = kyv::testing::read_jsonl(artifacts("p1", 2) / "agent-run-events.jsonl");
  ASSERT_EQ(lines.size(), 7u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["seq"], i + 1);
    EXPECT_EQ(lines[i]["runId"], run);
    EXPECT_EQ(lines[i]["ts"], "2026-01-02T03:04:05Z");
  }
  EXPECT_EQ(without_common(lines[0]),
            R"({"kind":"plan_step","roleId":"writer","scope":{"planId":"p1","stepIndex":2},"state":"running","toolIds":["Fw","Px"]})");
  EXPECT_EQ(without_common(lines[1]),
            R"({"error":null,"promptProvenanceRef":"artifacts/prompt-provenance.json","roleId":"writer","toolIds":["Fw","Px"]})");
  EXPECT_EQ(without_common(lines[2]),
            R"({"artifactRefs":{"checkpointRef":"artifacts/agent-run-checkpoint.json","promptProvenanceRef":"artifacts/prompt-provenance.json","worklogRef":"worklog.jsonl"},"checkpointRef":"artifacts/agent-run-checkpoint.json","state":"checkpointed"})");
  EXPECT_EQ(without_common(lines[3]), R"({"argsShape":{"tool":"Zz"},"toolCallId":"c1","toolName":"Zz"})");
  EXPECT_EQ(without_common(lines[4]),
            R"({"decision":"deny","policy":"role_tool_allowlist","reason":"unknown_tool","toolCallId":"c1","toolName":"Zz"})");
  EXPECT_EQ(without_common(lines[5]), R"({"metaRef":"meta.json","outputRef":"output.md","state":"completed","summary":"答案"})");
  EXPECT_EQ(lines[6]["event"], "run_failed");
  EXPECT_EQ(lines[6]["errorCode"], "agent_step_failed");
  EXPECT_EQ(lines[6]["message"], std::string(240, 'e') + "…");

  EXPECT_EQ(kyv::testing::read_file(artifacts("p1", 2) / "agent-run-checkpoint.json"), R"({
  "schemaVersion": "1",
  "runId": "plan:p1:step:2:request:r1",
  "kind": "plan_step",
  "scope": {
    "planId": "p1",
    "stepIndex": 2
  },
  "state": "checkpointed",
  "artifactRefs": {
    "promptProvenanceRef": "artifacts/prompt-provenance.json",
    "worklogRef": "worklog.jsonl",
    "checkpointRef": "artifacts/agent-run-checkpoint.json"
  }
})");
}

TEST_F(PlanStepTraceTest, AbsentReferencesAndBadPlanIds) {
  const std::string run = append_run_started(app, "r", "p", 0, "writer", {});
  append_prompt_built(app, "p", 0, run, std::nullopt, "writer", {}, "写入 prompt provenance 失败: x");
  RuntimeArtifactRefs refs;
  refs.worklogRef = "worklog.jsonl";
  append_checkpoint_saved(app, "p", 0, run, refs);
  const std::vector<Json> lines = kyv::testing::read_jsonl(artifacts("p", 0) / "agent-run-events.jsonl");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1]["promptProvenanceRef"].is_null());
  EXPECT_EQ(lines[1]["error"], "写入 prompt provenance 失败: x");
  EXPECT_TRUE(lines[2]["checkpointRef"].is_null());
  EXPECT_EQ(lines[2]["artifactRefs"].dump(), R"({"worklogRef":"worklog.jsonl"})");

  EXPECT_EQ(append_run_started(app, "r", "../x", 0, "writer", {}), "plan:../x:step:0:request:r");
  write_checkpoint(app, "", 0, "x", AgentRunState::Checkpointed, {});
  append_run_failed(app, "a..b", 0, "x", "e");
  std::vector<std::string> plans;
  for (const auto& entry : fs::directory_iterator(env.app_data() / "agent-plans"))
    plans.push_back(entry.path().filename().string());
  EXPECT_EQ(plans, std::vector<std::string>{"p"});
  EXPECT_FALSE(fs::exists(env.app_data() / "x"));
}

TEST_F(PlanStepTraceTest, PromptProvenanceGolden) {
  worklog::PromptProvenanceRecord record;
  record.writtenAt = agent::time::now_iso();
  record.planId = "p1";
  record.stepIndex = 1;
  record.totalSteps = 3;
  record.roleId = "writer";
  record.roleSystemSource = "builtin";
  record.roleHeader = "头";
  record.roleBody = "体";
  record.roleFinalSystem = "头\n体";
  record.toolIds = {"Fw"};
  record.dynamicContext.currentGoal = "写总结";
  record.finalPrompt = {"系统", "用户"};
  auto path = worklog::write_prompt_provenance(app, "p1", 1, record);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (artifacts("p1", 1) / "prompt-provenance.json").string());
  const char* root = std::getenv("KYV_TEST_SOURCE_DIR");
  if (root == nullptr) GTEST_SKIP() << "KYV_TEST_SOURCE_DIR not set";
  EXPECT_EQ(kyv::testing::read_file(*path),
            kyv::testing::read_file(fs::path(root) / "tests" / "fixtures" / "run_trace" / "prompt_provenance.json"));
  EXPECT_EQ(worklog::write_prompt_provenance(app, "", 1, record).error(), "plan_id 不能为空");
  kyv::testing::write_file(artifacts("p2", 0).parent_path() / "artifacts", "a file in the way");
  EXPECT_TRUE(worklog::write_prompt_provenance(app, "p2", 0, record).error().starts_with("创建提示词产物目录失败: "));
}

}  // namespace
}  // namespace kyv::agent::runtime_events
