// Where plans and their steps keep their files:
//   <app data>/agent-plans/<id pieces...>/            the plan (plan.json)
//   <plan folder>/step-<N>/                            step N
//   <plan folder>/post-plan-review/                    the review step (900000)
// A sub-plan's folder is its parent step's folder. Every id is validated
// first; each trimmed piece becomes one folder name, as written. A folder
// that leads out of the plans root once links are followed (dangling ones
// too) is refused with "目标路径越界". Nothing is created.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::plan_paths {

inline constexpr std::string_view kAgentPlansDirName = "agent-plans";
inline constexpr std::string_view kPostPlanReviewDirName = "post-plan-review";

// <app data>/agent-plans.
Result<std::filesystem::path> agent_plans_root(const doc_store::AppHandle& app);

Result<std::filesystem::path> plan_dir_under_agent_plans(const std::filesystem::path& root, std::string_view plan_id);
Result<std::filesystem::path> step_dir_under(const std::filesystem::path& root, std::string_view plan_id,
                                             std::uint32_t step_index);

Result<std::filesystem::path> plan_dir(const doc_store::AppHandle& app, std::string_view plan_id);
// The directory of one plan step.
Result<std::filesystem::path> step_dir(const doc_store::AppHandle& app, std::string_view plan_id,
                                       std::uint32_t step_index);

}  // namespace kyv::agent::plan_paths
