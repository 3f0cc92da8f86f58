// The task hierarchy as the front end reaches it, over the loopback IPC
// transport, and the status event on the event stream.
#include <gtest/gtest.h>

#include "agent/plan_commands.h"
#include "agent/plan_store.h"
#include "commands/router.h"
#include "core/http.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/plan_fixture.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

using kyv::testing::make_plan;
using kyv::testing::write_plan_fixture;
using kyv::testing::write_step_output;

std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
  return out;
}

class PlanIpcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    register_plan_commands(router);
    ASSERT_TRUE(loopback.start());
    write_plan_fixture(env.app_data(), make_plan("p", "周报", {"a", "b", "c"}));
    write_step_output(env.app_data(), "p", 1, "done");
    write_step_output(env.app_data(), "p", 2, " \n");
    write_plan_fixture(env.app_data(), make_plan("p/step-2", "子计划", {"x", "y"}));
    write_plan_fixture(env.app_data(), make_plan("p/step-2/step-0", "孙计划", {"z"}));
    write_step_output(env.app_data(), "p/step-2/step-0", 0, "out");
  }
  void TearDown() override { loopback.stop(); }

  Json hierarchy(const std::string& id) {
    return loopback.answer("get_plan_task_hierarchy", Json{{"planId", id}}.dump());
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(PlanIpcTest, HierarchyOfANestedSubPlan) {
  const Json answer = hierarchy("p/step-2/step-0");
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& value = answer["value"];
  EXPECT_EQ(keys(value), (std::vector<std::string>{"ancestors", "current"}));
  ASSERT_EQ(value["ancestors"].size(), 2u);
  const Json& top = value["ancestors"][0];
  EXPECT_EQ(keys(top), (std::vector<std::string>{"planId", "parentStepIndex", "title", "stepsCount", "completedSteps"}));
  EXPECT_EQ(top["planId"], "p");
  EXPECT_EQ(top["parentStepIndex"], 2);
  EXPECT_EQ(top["title"], "周报");
  EXPECT_EQ(top["stepsCount"], 3);
  EXPECT_EQ(top["completedSteps"].dump(),
            R"([{"stepIndex":0,"hasOutput":false},{"stepIndex":1,"hasOutput":true},{"stepIndex":2,"hasOutput":false}])");
  EXPECT_EQ(value["ancestors"][1]["planId"], "p/step-2");
  EXPECT_EQ(value["ancestors"][1]["parentStepIndex"], 0);
  EXPECT_EQ(keys(value["current"]), (std::vector<std::string>{"plan", "stepsSummary"}));
  EXPECT_EQ(value["current"]["plan"]["planId"], "p/step-2/step-0");
  EXPECT_EQ(value["current"]["plan"]["parentStepIndex"], 0);
  EXPECT_EQ(value["current"]["stepsSummary"].dump(), R"([{"stepIndex":0,"hasOutput":true}])");

  kyv::testing::write_file(env.app_data() / "agent-plans" / "p" / "step-2" / "plan.json", "{corrupt");
  const Json gap = hierarchy("p/step-2/step-0")["value"];
  ASSERT_EQ(gap["ancestors"].size(), 1u);
  EXPECT_EQ(gap["ancestors"][0]["planId"], "p");
  EXPECT_EQ(gap["current"]["plan"]["title"], "孙计划");
}

TEST_F(PlanIpcTest, HierarchyRefusals) {
  EXPECT_EQ(hierarchy("p")["value"]["ancestors"], Json::array());
  EXPECT_EQ(hierarchy("p/notes")["error"], "plan_id 第 2 段须为 step-<数字>，当前: notes");
  const Json missing = hierarchy("p/step-1");
  EXPECT_EQ(missing["ok"], false);
  EXPECT_TRUE(missing["error"].get<std::string>().starts_with("读取 plan.json 失败: ")) << missing.dump();
  EXPECT_EQ(loopback.answer("get_plan_task_hierarchy", "{}")["error"],
            "invalid args `planId` for command `get_plan_task_hierarchy`: command get_plan_task_hierarchy missing "
            "required key planId");
  // A large id is refused by the id rules, never reaches the disk.
  EXPECT_EQ(hierarchy("p" + std::string(200000, '/'))["error"], "plan_id 首尾不能为 '/'");
}

TEST_F(PlanIpcTest, StatusChangeReachesTheEventStream) {
  http::Request req;
  req.url = loopback.url("/ipc/events");
  req.headers = {{"Authorization", "Bearer " + std::string(kyv::testing::kIpcToken)}};
  req.overall_timeout = std::chrono::seconds(10);
  std::string received;
  const std::string expected = "event: agent-plan-status-changed\ndata: {\"planId\":\"p\",\"status\":\"approved\"}\n\n";
  const doc_store::AppHandle app{&shell, &states};
  auto res = http::send_streaming(
      req,
      [&](int status, const http::Headers&) {
        if (status != 200) return false;
        if (!plan_store::plan_runtime_transition(app, "p", "approved")) return false;
        plan_store::plan_event_emit_status_changed(app, "p", "approved");
        return true;
      },
      [&](std::string_view bytes) {
        received += bytes;
        return received.find(expected) == std::string::npos;
      });
  ASSERT_TRUE(res) << res.error();
  EXPECT_NE(received.find(expected), std::string::npos) << received;
}

}  // namespace
}  // namespace kyv::agent
