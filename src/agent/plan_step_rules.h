// Rules over a plan's steps shared by plan creation, the step runner and the
// executor: which earlier steps a step reads, and whether the plan's texts
// ask for a final summary.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"

namespace kyv::agent {

// Keeps ids below `step_index`, first occurrence only, sorted; empty → none.
std::optional<std::vector<std::uint32_t>> normalize_read_step_ids(
    std::uint32_t step_index, const std::optional<std::vector<std::uint32_t>>& ids);

// Every "ai" step after the first that reads nothing reads the step before
// it; true when a step changed.
bool synthesize_missing_sequential_read_step_ids(std::vector<AgentPlanStepMeta>& steps);

// True when the trimmed text is not empty and names a final summary output.
bool text_implies_final_summary_output(std::string_view text);

}  // namespace kyv::agent
