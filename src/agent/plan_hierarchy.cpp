#include "agent/plan_hierarchy.h"

#include "agent/plan_ids.h"
#include "agent/plan_paths.h"
#include "agent/plan_store.h"

namespace kyv::agent {

namespace fs = std::filesystem;

namespace {

std::vector<StepOutputSummary> summaries(const fs::path& root, std::string_view plan_id, const AgentPlanMeta& plan) {
  const std::vector<bool> flags = plan_store::step_output_flags_under(root, plan_id, plan);
  std::vector<StepOutputSummary> out;
  out.reserve(plan.steps.size());
  for (std::size_t i = 0; i < plan.steps.size(); ++i) out.push_back({plan.steps[i].stepIndex, flags[i]});
  return out;
}

}  // namespace

Json step_summaries_to_json(const std::vector<StepOutputSummary>& steps) {
  Json out = Json::array();
  for (const StepOutputSummary& s : steps) {
    Json item = Json::object();
    item["stepIndex"] = s.stepIndex;
    item["hasOutput"] = s.hasOutput;
    out.push_back(std::move(item));
  }
  return out;
}

Json task_hierarchy_to_json(const GetPlanTaskHierarchyResult& result) {
  Json ancestors = Json::array();
  for (const TaskHierarchyAncestorLevel& level : result.ancestors) {
    Json item = Json::object();
    item["planId"] = level.planId;
    item["parentStepIndex"] = level.parentStepIndex;
    item["title"] = level.title;
    item["stepsCount"] = level.stepsCount;
    item["completedSteps"] = step_summaries_to_json(level.completedSteps);
    ancestors.push_back(std::move(item));
  }
  Json current = Json::object();
  current["plan"] = plan_to_json(result.plan);
  current["stepsSummary"] = step_summaries_to_json(result.stepsSummary);
  Json out = Json::object();
  out["ancestors"] = std::move(ancestors);
  out["current"] = std::move(current);
  return out;
}

Result<GetPlanTaskHierarchyResult> get_plan_task_hierarchy_impl(const doc_store::AppHandle& app,
                                                                 std::string_view plan_id) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  KYV_TRY_VOID(plan_ids::validate_plan_id(plan_id));
  const std::vector<std::string_view> segments = plan_ids::pieces_as_written(plan_id);
  GetPlanTaskHierarchyResult result;
  std::string ancestor_id;
  for (std::size_t j = 0; j + 1 < segments.size(); ++j) {
    if (j > 0) ancestor_id.push_back('/');
    ancestor_id.append(segments[j]);
    auto ancestor = plan_store::plan_store_load_plan_under(root, ancestor_id);
    if (!ancestor) continue;
    TaskHierarchyAncestorLevel level;
    level.planId = ancestor_id;
    level.parentStepIndex = plan_ids::parse_step_segment(segments[j + 1]).value_or(0);
    level.title = ancestor->title;
    level.stepsCount = ancestor->steps.size();
    level.completedSteps = summaries(root, ancestor_id, *ancestor);
    result.ancestors.push_back(std::move(level));
  }
  KYV_TRY(result.plan, plan_store::plan_store_load_plan_under(root, plan_id));
  result.stepsSummary = summaries(root, plan_id, result.plan);
  return result;
}

}  // namespace kyv::agent
