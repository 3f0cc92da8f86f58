// Collaboration of roles addressed with "@": the coordinator's reply, the
// resolution, the plan tool and its step roles, the orchestration block, and
// a whole turn over /ipc/invoke.
#include <gtest/gtest.h>

#include "loop_fixture.h"
#include "support/plan_fixture.h"
#include "rag_turn/collaboration.h"
#include "rag_turn/turn_hooks.h"
#include "tools_config/catalogue.h"

namespace kyv::vector_store {
namespace {

const std::vector<std::string> kRoles{"writer", "researcher"};

void install_role_fakes(std::vector<std::string> assignable = {"writer", "researcher"}) {
  turn_hooks::update([assignable](turn_hooks::Slots& s) {
    s.role_supports_explicit_collaboration = [](const doc_store::AppHandle&, std::string_view id) {
      return id == "writer" || id == "researcher" || id == "coder";
    };
    s.plan_step_assignable_role_ids = [assignable](const doc_store::AppHandle&) { return assignable; };
  });
}

TEST(Collaboration, CoordinatorRepliesAreParsedOrFallBack) {
  auto fenced = parse_collaboration_coordination("```json\n{\"mode\":\"collaboration\",\"reason\":\"简单\",\"tasks\":[]}\n```",
                                                 "写报告", kRoles);
  EXPECT_EQ(fenced.mode, "collaboration");
  EXPECT_EQ(fenced.reason, "简单");
  ASSERT_EQ(fenced.tasks.size(), 2u);
  EXPECT_EQ(fenced.tasks[0].goal, "总目标：写报告\n你的分工：仅完成角色 writer 职责内的独立贡献。");

  auto tasks = parse_collaboration_coordination(
      R"({"mode":"plan","tasks":[{"roleId":" researcher ","goal":" 查资料 "},{"roleId":"ghost","goal":"x"},
          {"roleId":"researcher","goal":"再查"},{"roleId":"writer","goal":"  "}]})",
      "q", kRoles);
  EXPECT_EQ(tasks.mode, "plan");
  EXPECT_EQ(tasks.tasks, (std::vector<RagCollaborationTaskBrief>{
                             {"writer", "总目标：q\n你的分工：仅完成角色 writer 职责内的独立贡献。"}, {"researcher", "再查"}}));

  for (std::string_view reply : {"没有 JSON", R"({"reason":"x"})", "} 然后 {", R"({"mode":"plan"} 多余 })"}) {
    auto c = parse_collaboration_coordination(reply, "q", kRoles);
    EXPECT_EQ(c.reason, "coordinator_fallback") << reply;
    EXPECT_EQ(c.tasks[1].goal, "总目标：q\n你的分工：仅从角色 researcher 的职责范围给出可独立验收的贡献；不要代替其它角色汇总。");
  }
}

TEST(Collaboration, ResolutionDependsOnAdmissionAndAssignability) {
  install_role_fakes({"writer"});
  const doc_store::AppHandle app;
  auto admit = [&](std::vector<std::string> ids) {
    return admit_rag_collaboration_roles(app, RagCollaborationIntent{std::move(ids), {}});
  };
  struct Case {
    std::vector<std::string> mentioned;
    std::string reason_in;
    std::string mode, reason;
  };
  const Case cases[] = {
      {{"writer"}, "简单", "plan", "multi_mention_requires_plan: 简单"},
      {{"writer"}, " coordinator_fallback ", "plan", "multi_mention_requires_plan"},
      {{"writer", "researcher"}, "x", "plan_blocked", "forced_plan_role_not_assignable"},
      {{"writer", "nope"}, "x", "plan_blocked", "forced_plan_incomplete_admission"},
      {{"nope", "none"}, "x", "plan_blocked", "forced_plan_incomplete_admission"},
  };
  for (const auto& c : cases) {
    const auto admission = admit(c.mentioned);
    auto resolved = resolve_collaboration_coordination(app, "q", admission, {"collaboration", c.reason_in, {}});
    EXPECT_EQ(resolved.mode, c.mode) << c.mentioned.size() << c.reason_in;
    EXPECT_EQ(resolved.reason, c.reason) << c.reason_in;
    EXPECT_EQ(resolved.tasks.size(), admission.admitted_role_ids.size());
  }
  EXPECT_EQ(resolve_collaboration_coordination(app, "q", admit({"writer"}), {"cancelled", "cancelled", {}}).mode,
            "cancelled");
  turn_hooks::set_slots({});
}

TEST(Collaboration, PlanStepsGoToTheAdmittedRoles) {
  const Json three = Json{{"steps", Json::array({Json{{"kind", "ai"}, {"role", "assistant"}, {"goal", "a"}},
                                                 Json{{"kind", "client"}, {"goal", "b"}},
                                                 Json{{"goal", "c"}, {"r", "x"}}})}};
  auto rewritten = enforce_collaboration_pf_step_roles("Pf", three, kRoles);
  ASSERT_TRUE(std::holds_alternative<Json>(rewritten)) << std::get<std::string>(rewritten);
  const Json& steps = std::get<Json>(rewritten)["steps"];
  EXPECT_EQ(steps[0]["role"], "writer");
  EXPECT_FALSE(steps[0].contains("readStepIds"));
  EXPECT_FALSE(steps[1].contains("role"));
  EXPECT_EQ(steps[2]["role"], "researcher");
  EXPECT_FALSE(steps[2].contains("r"));
  EXPECT_EQ(steps[2]["readStepIds"], Json::array({0}));

  Json with_ri = three;
  with_ri["steps"][2]["ri"] = Json::array({1});
  EXPECT_FALSE(std::get<Json>(enforce_collaboration_pf_step_roles("Pf", with_ri, kRoles))["steps"][2].contains("readStepIds"));

  const Json one_ai = Json{{"steps", Json::array({Json{{"goal", "a"}}, Json{{"kind", "client"}, {"goal", "b"}}})}};
  EXPECT_EQ(std::get<std::string>(enforce_collaboration_pf_step_roles("Pf", one_ai, kRoles)),
            "协作 Plan 需要至少 2 个 AI 步骤，以覆盖用户 @ 的全部角色；当前只有 1 个");
  const Json cycle = Json{{"steps", Json::array({Json{{"goal", "1"}}, Json{{"goal", "2"}}, Json{{"goal", "3"}}})}};
  const auto cycled = enforce_collaboration_pf_step_roles("Pf", cycle, kRoles);
  EXPECT_EQ(std::get<Json>(cycled)["steps"][2]["role"], "writer");
  const Json kind_decides = Json{{"steps", Json::array({Json{{"kind", "other"}, {"k", "client"}}, Json{{"goal", "2"}}})}};
  EXPECT_EQ(std::get<Json>(enforce_collaboration_pf_step_roles("Pf", kind_decides, kRoles))["steps"][0]["role"], "writer");
  const Json text_step = Json{{"steps", Json::array({"a step", Json{{"goal", "2"}}})}};
  EXPECT_EQ(std::get<std::string>(enforce_collaboration_pf_step_roles("Pf", text_step, kRoles)), "协作 Plan 第 1 步不是对象");
  EXPECT_EQ(std::get<std::string>(enforce_collaboration_pf_step_roles("Pf", three, {})), "协作 Plan 没有已准入的 @角色");
  EXPECT_EQ(std::get<Json>(enforce_collaboration_pf_step_roles("pf", one_ai, kRoles)), one_ai);
}

TEST(Collaboration, OrchestrationBlockTexts) {
  RagCollaborationAdmission admitted{{"writer", "researcher"}, {"writer", "researcher"}, {}, 0};
  const std::string plan = format_rag_collaboration_orchestration_block(
      "r1", admitted, std::string("multi_mention_requires_plan"), {{"writer", "写"}, {"researcher", "查"}});
  EXPECT_TRUE(plan.starts_with("【本轮多智能体协作·强制】\nparentRunId: rag:r1\n用户点名且已准入的工作角色: [writer, researcher]\n"
                               "未准入角色: []\n未识别 @token 数: 0\n后端尚未执行任何即时 worker；"))
      << plan;
  EXPECT_NE(plan.find("协调阶段已判定必须升级为 Plan，原因：multi_mention_requires_plan。"), std::string::npos);
  EXPECT_NE(plan.find("消费前序产物：\n- role=writer: 写\n- role=researcher: 查若没有已准入角色"), std::string::npos);
  EXPECT_TRUE(plan.ends_with("【工作角色结果（最多每项 2000 字）】\n（无）"));

  RagCollaborationAdmission rejected{{"writer", "nope"}, {"writer"}, {"nope"}, 2};
  const std::string blocked =
      format_rag_collaboration_orchestration_block("r2", rejected, std::string("forced_plan_incomplete_admission"), {});
  EXPECT_NE(blocked.find("本轮禁止即时 collaboration worker；"), std::string::npos);
  EXPECT_NE(blocked.find("本轮存在未准入角色，禁止创建只覆盖部分 @角色的 Plan；"), std::string::npos);
  EXPECT_NE(blocked.find("未识别 @token 数: 2"), std::string::npos);
}

class CollaborationTurnTest : public ModelLoopTest {
 protected:
  void SetUp() override {
    ModelLoopTest::SetUp();
    const std::vector<std::string> roles{"assistant"};
    offer_also({tools_config::make_pf_tool_with_steps_format(roles, tools_config::PfStepsFormat::Dsl)});
    agent::register_code_arm("Pf", [this](const agent::ArmCall& arm) -> agent::ArmResult {
      pf_args_.push_back(Json(arm.args));
      return std::string("（已形成计划 planId=plan-col，共 3 步。）");
    });
  }
  void TearDown() override {
    agent::unregister_code_arm("Pf");
    ModelLoopTest::TearDown();
  }
  Json ask_both(const std::string& id) {
    return invoke("rag_ask_unified", {{"requestId", id}, {"question", "写一份调研报告"}, {"currentSessionId", "desktop:s1"},
                                      {"collaborationIntent", Json{{"mentionedRoleIds", kRoles}}}});
  }
  std::vector<Json> pf_args_;
};

TEST_F(CollaborationTurnTest, AdmittedRolesMustFormAPlan) {
  install_role_fakes();
  testing::write_plan_fixture(env_.app_data(), testing::make_plan("plan-col", "协作", {"调研", "写作"}));
  server_.push(kChatRoute, FakeReply::json(fake::completion_json({.content = R"({"mode":"plan","reason":"",
      "tasks":[{"roleId":"writer","goal":"写"},{"roleId":"researcher","goal":"查"}]})"})));
  server_.push_chat({.tool_calls = {{"pf1", "Pf", R"({"steps":[{"kind":"ai","goal":"调研"},{"kind":"ai","goal":"写作"}]})"}}});
  EXPECT_EQ(ask_both("co1"), (Json{{"ok", true}, {"value", nullptr}}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].value("stream", false), true);
  EXPECT_EQ(requests[0]["messages"][0]["content"], std::string(kCoordinatorPrompt));
  EXPECT_TRUE(requests[0]["messages"][1]["content"].get<std::string>().starts_with("用户目标："));
  Json pf_tool;
  for (const auto& t : requests[1]["tools"])
    if (t["function"]["name"] == "Pf") pf_tool = t;
  ASSERT_FALSE(pf_tool.is_null());
  EXPECT_NE(pf_tool.dump().find(R"("enum":["writer","researcher"])"), std::string::npos) << pf_tool.dump();
  const std::string user = requests[1]["messages"].back()["content"];
  EXPECT_NE(user.find("- role=writer: 写\n- role=researcher: 查"), std::string::npos);
  const auto decided = trace_named("co1", "coordination_decided");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0]["mode"], "plan");
  EXPECT_EQ(decided[0]["forced"], true);
  EXPECT_EQ(decided[0]["taskCount"], 2);
  EXPECT_EQ(trace_named("co1", "collaboration_started").size(), 1u);
  ASSERT_EQ(pf_args_.size(), 1u);
  EXPECT_EQ(pf_args_[0]["steps"][0]["role"], "writer");
  EXPECT_EQ(pf_args_[0]["steps"][1]["role"], "researcher");
  EXPECT_EQ(pf_args_[0]["steps"][1]["readStepIds"], Json::array({0}));
  EXPECT_EQ(trace_named("co1", "run_completed").at(0)["summary"], "form_plan terminated");
  EXPECT_EQ(trace_named("co1", "plan_promoted").at(0)["planId"], "plan-col");
}

TEST_F(CollaborationTurnTest, APlanThatLeavesARoleOutIsRefusedWithoutDispatch) {
  install_role_fakes();
  server_.push(kChatRoute, FakeReply::json(fake::completion_json({.content = R"({"mode":"plan"})"})));
  server_.push_chat({.tool_calls = {{"pf1", "Pf", R"({"steps":[{"kind":"ai","goal":"只有一步"}]})"}}});
  server_.push_chat({.content = "我会重新规划。"});
  EXPECT_EQ(ask_both("co4"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(pf_args_.empty());
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["messages"].back()["content"],
            "（协作 Plan 参数错误: 协作 Plan 需要至少 2 个 AI 步骤，以覆盖用户 @ 的全部角色；当前只有 1 个）");
}

TEST_F(CollaborationTurnTest, WithoutAdmittedRolesNoPlanToolIsOfferedAndAFailingCoordinatorFallsBack) {
  server_.push(kChatRoute, FakeReply::error(500, "down"));
  routes_->policy.max_retries = 0;
  server_.push_chat({.content = "无法协作"});
  EXPECT_EQ(ask_both("co2"), (Json{{"ok", true}, {"value", nullptr}}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& t : requests[1]["tools"]) EXPECT_NE(t["function"]["name"], "Pf");
  const auto decided = trace_named("co2", "coordination_decided");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0]["mode"], "plan_blocked");
  EXPECT_EQ(decided[0]["reason"], "forced_plan_incomplete_admission");
  EXPECT_NE(requests[1]["messages"].back()["content"].get<std::string>().find("本轮存在未准入角色"), std::string::npos);
}

TEST_F(CollaborationTurnTest, ACancelDuringTheCoordinatorEndsTheTurn) {
  install_role_fakes();
  FakeReply slow = FakeReply::json(fake::completion_json({.content = R"({"mode":"plan"})"}));
  slow.headers_delay = std::chrono::milliseconds(2000);
  server_.push(kChatRoute, slow);
  auto running = std::async(std::launch::async, [&] { return ask_both("co3"); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  EXPECT_EQ(invoke("cancel_rag_request", {{"requestId", "co3"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(running.get(), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(trace_named("co3", "coordination_decided").empty());
  EXPECT_EQ(trace_names("co3").back(), "run_cancelled");
  EXPECT_EQ(requests_json().size(), 1u);
}

}  // namespace
}  // namespace kyv::vector_store
