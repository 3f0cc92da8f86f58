#include "agent/plan_close_gate.h"

#include <fmt/format.h>

#include "agent/plan_store.h"
#include "core/utf8.h"
#include "prompt/hooks.h"

namespace kyv::agent::plan_close_gate {

namespace {

bool produced_matches(const PlanArtifactRef& produced, const PlanArtifactRef& required) {
  if (produced.kind != required.kind) return false;
  if (utf8::trim(produced.reference).empty()) return false;
  if (required.stepIndex && produced.stepIndex != required.stepIndex) return false;
  if (required.mediaType && produced.mediaType != required.mediaType) return false;
  return true;
}

}  // namespace

PlanCloseGateResult evaluate(const doc_store::AppHandle& app, std::string_view plan_id, const AgentPlanMeta& plan,
                             bool require_review_decision) {
  PlanCloseGateResult result;
  const bool review_demanded = require_review_decision && plan.executionMode == PlanExecutionMode::Interactive &&
                               plan.postPlanReview && plan.postPlanReview->enabled;
  if (!plan.completionGate) {
    if (review_demanded) result.blockers.push_back("review_decision:missing_gate");
  } else {
    const PlanCompletionGate& gate = *plan.completionGate;
    for (const PlanExternalTaskRef& task : gate.pendingExternalTasks)
      if (task.status != "done") result.blockers.push_back(fmt::format("external_task:{}:{}", task.taskId, task.status));
    for (const PlanArtifactRef& required : gate.requiredArtifacts) {
      bool met = false;
      for (const PlanArtifactRef& produced : gate.artifacts) met = met || produced_matches(produced, required);
      if (!met) result.blockers.push_back("required_artifact:" + required.kind);
    }
    if (review_demanded && (!gate.reviewDecision || gate.reviewDecision->verdict != PlanReviewVerdict::Complete))
      result.blockers.push_back("review_decision:not_complete");
  }
  if (!plan.parentPlanId) {
    for (const AgentPlanStepMeta& step : plan.steps) {
      if (!step.role) continue;
      auto role = prompt::get_role_def(app, *step.role);
      if (!role || !role->orchestration_contract ||
          role->orchestration_contract->execution_mode != prompt::RoleExecutionMode::ChildPlan)
        continue;
      auto child = plan_store::plan_store_load_plan(app, fmt::format("{}/step-{}", plan_id, step.stepIndex));
      if (!child) {
        result.blockers.push_back(fmt::format("child_plan:{}:missing", step.stepIndex));
      } else if (child->status != "done") {
        result.blockers.push_back(fmt::format("child_plan:{}:{}", step.stepIndex, child->status));
      }
    }
  }
  result.passed = result.blockers.empty();
  return result;
}

}  // namespace kyv::agent::plan_close_gate
