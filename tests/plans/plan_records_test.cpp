// plan.json as written and read: the worked example byte for byte, and the
// reader's refusals with the member path.
#include <gtest/gtest.h>

#include <cstdlib>

#include "agent/plan_records.h"
#include "support/temp_env.h"

namespace kyv::agent {
namespace {

std::string fixture(const std::string& name) {
  const char* root = std::getenv("KYV_TEST_SOURCE_DIR");
  if (root == nullptr) return {};
  return kyv::testing::read_file(std::filesystem::path(root) / "tests" / "fixtures" / "plans" / name);
}

AgentPlanMeta worked_example() {
  AgentPlanMeta plan;
  plan.planId = "weekly-digest";
  plan.title = "Weekly digest";
  plan.originalQuestion = "Summarise this week's notes";
  plan.createdAt = "2026-03-02T09:15:00Z";
  plan.updatedAt = "2026-03-02T09:20:41Z";
  plan.schemaVersion = "2";
  plan.runtimeVersion = "1";
  plan.status = "running";
  plan.steps = {{0, "ai", "Collect this week's notes from the library", "researcher", std::nullopt, std::nullopt},
                {1, "ai", "Write the digest", "writer", std::vector<std::uint32_t>{0}, std::nullopt}};
  plan.rootOutputStrategy = PlanRootOutputStrategy::UseLastCompletedStep;
  plan.currentStep = 0;
  plan.postPlanReview = PostPlanReviewConfig{true, "pending", std::nullopt};
  plan.completionGate = PlanCompletionGate{};
  return plan;
}

TEST(PlanRecords, WorkedExampleIsWrittenByteForByteAndReadBack) {
  const std::string golden = fixture("worked_example.json");
  if (golden.empty()) GTEST_SKIP() << "KYV_TEST_SOURCE_DIR not set";
  EXPECT_EQ(plan_to_pretty_json(worked_example()), golden);
  auto read = parse_plan_json(golden);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, worked_example());
  EXPECT_EQ(plan_to_pretty_json(*read), golden);

  AgentPlanMeta sub = worked_example();
  sub.planId = "weekly-digest/step-1";
  sub.parentPlanId = "weekly-digest";
  sub.parentStepIndex = 1;
  sub.postPlanReview.reset();
  const std::string sub_golden = fixture("worked_example_sub_plan.json");
  EXPECT_EQ(plan_to_pretty_json(sub), sub_golden);
  auto sub_read = parse_plan_json(sub_golden);
  ASSERT_TRUE(sub_read) << sub_read.error();
  EXPECT_EQ(plan_to_pretty_json(*sub_read), sub_golden);
  EXPECT_TRUE(plan_to_compact_json(*sub_read)
                  .starts_with(R"({"planId":"weekly-digest/step-1","title":"Weekly digest","originalQuestion")"));
}

// The smallest valid plan with `extra` members added at the top level.
std::string plan_text(const std::string& extra, const std::string& steps = "[]") {
  return R"({"planId":"p","title":"t","originalQuestion":"q","createdAt":"c","status":"proposed","steps":)" + steps +
         (extra.empty() ? "" : "," + extra) + "}";
}

TEST(PlanRecords, ReaderRulesAndTheirFailures) {
  struct Case {
    std::string text;
    std::string want;  // "ok", or the error text (or its start, ending in "*")
  };
  const std::string step_ok = R"({"stepIndex":0,"kind":"ai","goal":"g"})";
  const std::vector<Case> cases = {
      {plan_text(""), "ok"},
      {plan_text(R"("outputType":"md")"), "ok"},
      {plan_text(R"("output_type":"md")"), "ok"},
      {plan_text(R"("outputType":"md","output_type":"x")"), "duplicate field `outputType`"},
      {plan_text(R"("title":"again")"), "duplicate field `title`"},
      {plan_text(R"("unknown":{"deep":[1,{}]})"), "ok"},
      {plan_text(R"("updatedAt":null)"), "ok"},
      {R"({"planId":"p","title":"t","originalQuestion":"q","createdAt":"c","status":null,"steps":[]})",
       "status: invalid type: null, expected a string"},
      {plan_text(R"("rootOutputStepIndex":4294967295)"), "ok"},
      {plan_text(R"("rootOutputStepIndex":-1)"),
       "rootOutputStepIndex: invalid value: integer `-1`, expected u32"},
      {plan_text(R"("rootOutputStepIndex":4294967296)"),
       "rootOutputStepIndex: invalid value: integer `4294967296`, expected u32"},
      {plan_text(R"("rootOutputStepIndex":1.0)"),
       "rootOutputStepIndex: invalid type: floating point `1.0`, expected u32"},
      {plan_text(R"("rootOutputStepIndex":1e3)"),
       "rootOutputStepIndex: invalid type: floating point `1000.0`, expected u32"},
      {plan_text(R"("rootOutputStrategy":"aggregate")"),
       "rootOutputStrategy: unknown variant `aggregate`, expected one of `aggregate_steps`, "
       "`use_last_completed_step`, `use_specific_step`"},
      {plan_text(R"("rootOutputStrategy":{"use_specific_step":null})"), "ok"},
      {plan_text(R"("executionMode":{"unattended":null})"), "ok"},
      {plan_text(R"("executionMode":null)"), "executionMode: invalid type: null, expected enum PlanExecutionMode"},
      {plan_text("", "[" + step_ok + R"(,{"stepIndex":1,"kind":"ai"}])"), "steps[1]: missing field `goal`"},
      {plan_text("", R"([{"stepIndex":"0","kind":"ai","goal":"g"}])"),
       R"(steps[0].stepIndex: invalid type: string "0", expected u32)"},
      {plan_text("", R"([[0,"ai","g"]])"), "steps[0]: invalid type: sequence, expected struct AgentPlanStepMeta"},
      {plan_text(R"("completionGate":{})"), "ok"},
      {plan_text(R"("completionGate":{"artifacts":[{"kind":"k"}]})"),
       "completionGate.artifacts[0]: missing field `reference`"},
      {plan_text(R"("postPlanReview":{"status":"pending"})"), "ok"},
      {plan_text(R"("postPlanReview":{"enabled":true})"), "postPlanReview: missing field `status`"},
      {plan_text(R"("completionGate":{"reviewDecision":{"verdict":"complete"}})"), "ok"},
      {plan_text(R"("completionGate":{"reviewDecision":{"verdict":"done"}})"),
       "completionGate.reviewDecision.verdict: unknown variant `done`, expected one of `complete`, `repair`, "
       "`waiting_human`"},
      {"[]", "invalid type: sequence, expected struct AgentPlanMeta"},
      {"\xEF\xBB\xBF" + plan_text(""), "byte-order mark at line 1, column 1"},
      {plan_text("") + " x", "*line 1, column*"},
      {plan_text("") + " \n\t\r", "ok"},
      {"{\"planId\":", "*line 1, column*"},
  };
  for (const Case& c : cases) {
    auto read = parse_plan_json(c.text);
    const std::string got = read ? "ok" : read.error();
    if (c.want.size() > 1 && c.want.front() == '*') {
      EXPECT_NE(got.find(c.want.substr(1, c.want.size() - 2)), std::string::npos) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

TEST(PlanRecords, OmissionAndDefaultsSurviveARewrite) {
  auto read = parse_plan_json(plan_text(
      R"("output_type":"md","unknown":1,"updatedAt":null,"completionGate":{"reviewDecision":{"verdict":"complete"}},)"
      R"("postPlanReview":{"status":"pending"},"title2":"标题")",
      R"([{"stepIndex":0,"kind":"ai","goal":"周报","readStepIds":[],"tools":[]},{"stepIndex":1,"kind":"ai","goal":"g"}])"));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->executionMode, PlanExecutionMode::Interactive);
  EXPECT_EQ(plan_to_compact_json(*read),
            R"({"planId":"p","title":"t","originalQuestion":"q","createdAt":"c","status":"proposed","steps":[)"
            R"({"stepIndex":0,"kind":"ai","goal":"周报","readStepIds":[],"tools":[]},{"stepIndex":1,"kind":"ai","goal":"g"}],)"
            R"("outputType":"md","postPlanReview":{"enabled":false,"status":"pending"},)"
            R"("completionGate":{"requiredArtifacts":[],"artifacts":[],"pendingExternalTasks":[],)"
            R"("reviewDecision":{"verdict":"complete","blockers":[],"verifiedArtifacts":[],"responsibleRoleIds":[]},)"
            R"("repairRound":0},"executionMode":"interactive"})");
}

TEST(PlanRecords, IpcArgumentReadersAndTheOneKeyView) {
  EXPECT_EQ(read_root_output_strategy_value(Json()).value(), std::nullopt);
  EXPECT_EQ(read_root_output_strategy_value(Json::parse(R"({"use_specific_step":null})")).value(),
            PlanRootOutputStrategy::UseSpecificStep);
  EXPECT_EQ(read_root_output_strategy_value(Json(1)).error(),
            "invalid type: integer `1`, expected enum PlanRootOutputStrategy");
  EXPECT_EQ(read_plan_steps_value(Json::parse(R"([{"stepIndex":0,"kind":"ai"}])")).error(),
            "[0]: missing field `goal`");

  EXPECT_EQ(read_root_output_strategy_text(R"({"rootOutputStrategy":"anything","steps":7})").value(), "anything");
  EXPECT_EQ(read_root_output_strategy_text(R"({"title":1})").value(), std::nullopt);
  EXPECT_EQ(read_root_output_strategy_text(R"({"rootOutputStrategy":null})").value(), std::nullopt);
  EXPECT_FALSE(read_root_output_strategy_text(R"({"rootOutputStrategy":3})").has_value());

  const std::vector<PlanArtifactRef> artifacts = {{"kb_file", "a.md", "text/markdown", std::nullopt, "Fw", 2}};
  EXPECT_EQ(dump_compact(artifacts_to_sorted_json(artifacts)),
            R"([{"kind":"kb_file","mediaType":"text/markdown","reference":"a.md","sourceTool":"Fw","stepIndex":2}])");
}

}  // namespace
}  // namespace kyv::agent
