// The read-only view of a plan inside its tree of plans: every plan above a
// sub-plan, with the step under which the next level hangs, and the plan
// itself with the output state of each step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent {

struct StepOutputSummary {
  std::uint32_t stepIndex = 0;
  bool hasOutput = false;
};

// [{"stepIndex", "hasOutput"}, ...]
Json step_summaries_to_json(const std::vector<StepOutputSummary>& steps);

struct TaskHierarchyAncestorLevel {
  std::string planId;
  std::uint32_t parentStepIndex = 0;
  std::string title;
  std::uint64_t stepsCount = 0;
  std::vector<StepOutputSummary> completedSteps;
};

struct GetPlanTaskHierarchyResult {
  std::vector<TaskHierarchyAncestorLevel> ancestors;
  AgentPlanMeta plan;
  std::vector<StepOutputSummary> stepsSummary;
};

// {"ancestors": [...], "current": {"plan", "stepsSummary"}}, keys in that order.
Json task_hierarchy_to_json(const GetPlanTaskHierarchyResult& result);

// Ancestors that cannot be loaded are left out; the requested plan's load
// error is the result.
Result<GetPlanTaskHierarchyResult> get_plan_task_hierarchy_impl(const doc_store::AppHandle& app,
                                                                 std::string_view plan_id);

}  // namespace kyv::agent
