// What keeps a plan from closing as done: open external tasks, required
// artefacts nobody produced, a missing review decision, unfinished child
// plans of steps whose role works through a child plan.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"
#include "doc_store/app_db.h"

namespace kyv::agent::plan_close_gate {

struct PlanCloseGateResult {
  std::vector<std::string> blockers;
  bool passed = true;
};

// The blockers in order; reads child plans, writes nothing, never fails.
PlanCloseGateResult evaluate(const doc_store::AppHandle& app, std::string_view plan_id, const AgentPlanMeta& plan,
                             bool require_review_decision);

}  // namespace kyv::agent::plan_close_gate
