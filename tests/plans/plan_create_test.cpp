// Plan creation in process: step normalisation, the planning tool's argument
// functions, required artefacts from role fakes, and the close gate.
#include <gtest/gtest.h>

#include "agent/plan_close_gate.h"
#include "agent/plan_create.h"
#include "agent/plan_step_rules.h"
#include "agent/plan_store.h"
#include "platform/headless_shell.h"
#include "prompt/hooks.h"
#include "support/plan_fixture.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

using Ids = std::optional<std::vector<std::uint32_t>>;
Ids ids(std::initializer_list<std::uint32_t> list) { return std::vector<std::uint32_t>(list); }

RawPlanStepInput raw(std::optional<std::uint32_t> index, Ids reads = std::nullopt,
                     std::optional<std::vector<std::string>> tools = std::nullopt, std::string goal = "g") {
  return {index, "ai", std::move(goal), std::nullopt, std::move(reads), std::move(tools)};
}

TEST(PlanSteps, NormalisationForStorage) {
  auto indexed = normalize_plan_steps_for_storage({raw(5), raw(7, ids({5})), raw(9, ids({5, 7}))});
  ASSERT_EQ(indexed.size(), 3u);
  EXPECT_EQ(indexed[2].stepIndex, 2u);
  EXPECT_EQ(indexed[1].readStepIds, ids({0}));
  EXPECT_EQ(indexed[2].readStepIds, ids({0, 1}));

  auto repeated = normalize_plan_steps_for_storage({raw(0), raw(0), raw(1, ids({1}))});
  EXPECT_EQ(repeated[2].readStepIds, ids({0}));
  EXPECT_EQ(normalize_plan_steps_for_storage({raw(0), raw(0), raw(1, ids({3}))})[2].readStepIds, std::nullopt);
  EXPECT_EQ(normalize_plan_steps_for_storage({raw(0, ids({0}))})[0].readStepIds, std::nullopt);
  EXPECT_EQ(normalize_plan_steps_for_storage({raw({}), raw({}), raw({}), raw({}, ids({2, 1, 2}))})[3].readStepIds,
            ids({0, 1}));
  auto tools = normalize_plan_steps_for_storage(
      {raw(0, std::nullopt, std::vector<std::string>{" Fw ", " "}), raw(1, std::nullopt, std::vector<std::string>{"  "})});
  EXPECT_EQ(tools[0].tools, (std::vector<std::string>{"Fw"}));
  EXPECT_EQ(tools[1].tools, std::nullopt);
  EXPECT_TRUE(normalize_plan_steps_for_storage({}).empty());
}

TEST(PlanSteps, ReadStepRulesAndSummaryPhrases) {
  EXPECT_EQ(normalize_read_step_ids(3, ids({2, 0, 2, 5, 3})), ids({0, 2}));
  EXPECT_EQ(normalize_read_step_ids(0, ids({0, 1})), std::nullopt);
  EXPECT_EQ(normalize_read_step_ids(4, Ids(std::vector<std::uint32_t>{})), std::nullopt);
  std::vector<AgentPlanStepMeta> steps = {{0, "ai", "a"}, {5, "ai", "b"}, {9, "ai", "c", std::nullopt, ids({0})},
                                          {10, "user_review", "d"}};
  EXPECT_TRUE(synthesize_missing_sequential_read_step_ids(steps));
  EXPECT_EQ(steps[1].readStepIds, ids({0}));
  EXPECT_EQ(steps[2].readStepIds, ids({0}));
  EXPECT_EQ(steps[3].readStepIds, std::nullopt);
  EXPECT_FALSE(synthesize_missing_sequential_read_step_ids(steps));

  for (const char* yes : {"请给出最终总结", "  总结与点评 ", "最后输出报告"}) EXPECT_TRUE(text_implies_final_summary_output(yes)) << yes;
  for (const char* no : {"", "   ", "总结"}) EXPECT_FALSE(text_implies_final_summary_output(no)) << no;
}

TEST(FormPlanArguments, StrategyParentRolesFlagsSignatures) {
  using Pair = std::pair<std::optional<PlanRootOutputStrategy>, std::optional<std::uint32_t>>;
  EXPECT_EQ(parse_root_output_strategy_from_args(Json::parse(
                R"({"root_output_strategy":"use_specific_step","rootOutputStrategy":"x","rootOutputStepIndex":" 4294967297"})"))
                .value(),
            Pair(PlanRootOutputStrategy::UseSpecificStep, 1u));
  EXPECT_EQ(parse_root_output_strategy_from_args(Json::parse(R"({"rootOutputStrategy":{"aggregate_steps":null}})")).value(),
            Pair(PlanRootOutputStrategy::AggregateSteps, std::nullopt));
  EXPECT_EQ(parse_root_output_strategy_from_args(Json::parse(R"({"root_output_step_index":"x"})")).value(),
            Pair(std::nullopt, std::nullopt));
  EXPECT_EQ(parse_root_output_strategy_from_args(Json::parse(R"({"rootOutputStrategy":null})")).error(),
            "rootOutputStrategy 非法: invalid type: null, expected enum PlanRootOutputStrategy");
  EXPECT_TRUE(parse_root_output_strategy_from_args(Json::parse(R"({"rootOutputStrategy":"aggregate"})"))
                  .error()
                  .starts_with("rootOutputStrategy 非法: unknown variant `aggregate`"));

  using Opt = std::optional<std::string>;
  EXPECT_EQ(normalize_form_plan_parent_plan_id(Opt("CURRENT_PLAN"), "p", 3, true), Opt("p"));
  EXPECT_EQ(normalize_form_plan_parent_plan_id(Opt(" p/step-3 "), "p", 3, true), Opt("p"));
  EXPECT_EQ(normalize_form_plan_parent_plan_id(Opt("{current_plan_id}/step-3"), "p", 3, true), Opt("p"));
  EXPECT_EQ(normalize_form_plan_parent_plan_id(Opt("p/step-2"), "p", 3, true), Opt("p/step-2"));
  EXPECT_EQ(normalize_form_plan_parent_plan_id(std::nullopt, "p", 3, true), Opt("p"));
  EXPECT_EQ(normalize_form_plan_parent_plan_id(Opt(" "), "p", 3, false), std::nullopt);

  std::vector<RawPlanStepInput> steps = {raw(0), raw(1), raw(2)};
  steps[0].role = "writer";
  steps[1].role = " writer";
  auto roles = normalize_step_roles_for_form_plan(steps, {"writer", "researcher"}, std::string(" writer "));
  EXPECT_EQ(dump_compact(decode::to_json(roles)),
            R"([{"stepIndex":0,"originalRole":"writer","finalRole":"writer","source":"explicit"},)"
            R"({"stepIndex":1,"originalRole":" writer","finalRole":"writer","source":"inherited_from_executor"},)"
            R"({"stepIndex":2,"originalRole":null,"finalRole":"writer","source":"inherited_from_executor"}])");
  std::vector<RawPlanStepInput> lone = {raw(0)};
  EXPECT_EQ(normalize_step_roles_for_form_plan(lone, {"researcher"}, std::nullopt)[0].finalRole, "researcher");
  EXPECT_EQ(normalize_step_roles_for_form_plan(lone, {}, std::string("x"))[0].source, StepRoleSource::FallbackResearcher);
  EXPECT_EQ(lone[0].role, std::nullopt);

  EXPECT_EQ(organize_plan_step_flags(std::string("organize_or_summary"), 1, 2, ""), std::make_pair(true, true));
  EXPECT_EQ(organize_plan_step_flags(std::string("organize_or_summary"), 0, 2, ""), std::make_pair(false, false));
  EXPECT_EQ(organize_plan_step_flags(std::nullopt, 1, 0, "执行整理"), std::make_pair(false, false));
  EXPECT_EQ(organize_plan_step_flags(std::nullopt, 1, 3, "列出要移动的文件"), std::make_pair(true, false));

  std::vector<RawPlanStepInput> one = {raw(0, std::nullopt, std::nullopt, "a")};
  EXPECT_EQ(build_form_plan_signature("req-7", 3, std::string("p"), one, PlanRootOutputStrategy::UseSpecificStep, 0u),
            "form_plan:req-7:8103989254366273274");
  std::vector<RawPlanStepInput> two = {raw(0, std::nullopt, std::nullopt, "收集资料"),
                                       raw(1, std::nullopt, std::nullopt, "写总结")};
  EXPECT_EQ(build_form_plan_signature("r1", 0, std::nullopt, two, std::nullopt, std::nullopt),
            "form_plan:r1:559458613294002231");
}

class RoleRequirementsTest : public ::testing::Test {
 protected:
  RoleRequirementsTest() {
    prompt::update_hooks([](prompt::Hooks& hooks) {
      hooks.get_role_def = [](const prompt::Hooks::App&, std::string_view id) -> std::optional<prompt::RoleDef> {
        prompt::RoleDef role;
        role.id = std::string(id);
        if (id == "analyst") {
          role.orchestration_contract = prompt::RoleOrchestrationContract{};
          role.orchestration_contract->output_kinds = {"analysis"};
          return role;
        }
        if (id == "deck") {
          role.tool_ids_plan_step = std::vector<std::string>{"Fr", "Fw", "wasm_plugin__deck_submitter"};
          return role;
        }
        if (id == "child") {
          role.orchestration_contract = prompt::RoleOrchestrationContract{};
          role.orchestration_contract->execution_mode = prompt::RoleExecutionMode::ChildPlan;
          return role;
        }
        return std::nullopt;
      };
    });
  }
  ~RoleRequirementsTest() override { prompt::update_hooks([](prompt::Hooks& hooks) { hooks.get_role_def = nullptr; }); }

  AgentPlanStepMeta step(std::uint32_t index, std::string role, std::string goal) {
    return {index, "ai", std::move(goal), std::move(role), std::nullopt, std::nullopt};
  }
  doc_store::AppHandle app() { return {&shell, nullptr}; }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
};

TEST_F(RoleRequirementsTest, ContractAndToolRulesFillTheGate) {
  CreatePlanInput input;
  input.plan_id = "r";
  input.title = "t";
  input.original_question = "q";
  input.status = "proposed";
  input.steps = {step(0, "analyst", "a"), step(1, "analyst", "b"), step(2, "deck", "生成PPT并写入知识库"),
                 step(3, "deck", "读一读"), step(4, "unknown", "写入 Fw")};
  ASSERT_TRUE(create_plan(app(), input));
  const AgentPlanMeta plan = plan_store::plan_store_load_plan(app(), "r").value();
  EXPECT_EQ(dump_compact(decode::to_json(plan.completionGate->requiredArtifacts)),
            R"([{"kind":"analysis","reference":"","summary":"角色 analyst 的约定产物","stepIndex":0},)"
            R"({"kind":"analysis","reference":"","summary":"角色 analyst 的约定产物","stepIndex":1},)"
            R"({"kind":"kb_file","reference":"","mediaType":"text/markdown","summary":"角色 deck 必须实际写入约定文件","sourceTool":"Fw","stepIndex":2},)"
            R"({"kind":"download","reference":"","summary":"角色 deck 的最终可下载交付物","sourceTool":"wasm_plugin__deck_submitter","stepIndex":2}])");
  EXPECT_EQ(plan.steps[4].readStepIds, ids({3}));  // synthesised sequential reads
}

TEST_F(RoleRequirementsTest, CloseGateBlockersInOrder) {
  AgentPlanMeta plan = kyv::testing::make_plan("g", "t", {"a", "b"});
  plan.steps[0].role = "child";
  plan.steps[1].role = "child";
  plan.postPlanReview = PostPlanReviewConfig{true, "pending", std::nullopt};
  plan.completionGate->pendingExternalTasks = {{"t1", "p", "x", 0, "running"}, {"t2", "p", "x", 0, "done"}};
  plan.completionGate->requiredArtifacts = {{"kb_file", "", "text/markdown", std::nullopt, std::nullopt, 1}};
  plan.completionGate->artifacts = {{"kb_file", " ", "text/markdown", std::nullopt, std::nullopt, 1}};
  AgentPlanMeta child = kyv::testing::make_plan("g/step-1", "c", {"x"});
  child.status = "running";
  kyv::testing::write_plan_fixture(env.app_data(), child);
  auto result = plan_close_gate::evaluate(app(), "g", plan, true);
  EXPECT_EQ(result.blockers, (std::vector<std::string>{"external_task:t1:running", "required_artifact:kb_file",
                                                       "review_decision:not_complete", "child_plan:0:missing",
                                                       "child_plan:1:running"}));
  EXPECT_FALSE(result.passed);
  plan.completionGate.reset();
  plan.parentPlanId = "x";
  EXPECT_EQ(plan_close_gate::evaluate(app(), "g", plan, true).blockers,
            std::vector<std::string>{"review_decision:missing_gate"});
  plan.executionMode = PlanExecutionMode::Unattended;
  EXPECT_TRUE(plan_close_gate::evaluate(app(), "g", plan, true).passed);
}

}  // namespace
}  // namespace kyv::agent
