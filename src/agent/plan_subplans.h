// Sub-plans formed inside a plan step, and required child plans of roles
// whose contract runs every step through one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "prompt/role_contract.h"

namespace kyv::agent {

inline constexpr std::string_view kSubPlanNoNetworkText =
    "继承硬约束：本子计划及其所有步骤都禁止调用 Ka…Km、Ws…Wc 等联网动作；仅允许基于现有计划产物继续整理、写作或汇总。";
inline constexpr std::string_view kMultiAspectSubPlanGuidance =
    "【子计划拆分要求】原始任务明确要求按“方面/部分”形成子计划。制定计划时，不得把这些方面直接铺平成主计划的并列研究步骤；"
    "应改为“每个方面对应一个独立子计划（父步骤负责创建并执行该子计划）+ 最终单独汇总步骤”的树形结构。"
    "若当前就是创建子计划的步骤，请继续把该方面拆成 2-4 个可执行子步骤，而不是只写一段子计划说明。\n";

struct SubPlanEntry {
  std::string planId;
  std::uint32_t parentStepIndex = 0;
};

// The first usable "parent_plan_id" (before "parentPlanId") found depth
// first; object values searched in ascending key order.
std::optional<std::string> find_parent_plan_id_recursive(const Json& value);

std::string build_subplan_original_question(const AgentPlanMeta& parent, const AgentPlanStepMeta& parent_step);

// Makes the first step's goal name the parent plan's steps it depends on.
std::vector<AgentPlanStepMeta> rewrite_subplan_steps_for_parent_context(std::vector<AgentPlanStepMeta> steps,
                                                                        const AgentPlanStepMeta& parent_step);

std::optional<std::string> build_multi_aspect_subplan_guidance(std::string_view text);

// Zero or one plan: the one in "<parent folder>/step-N/plan.json".
Result<std::vector<AgentPlanMeta>> list_sub_plans_for_parent_step(const doc_store::AppHandle& app,
                                                                  std::string_view parent_plan_id,
                                                                  std::uint32_t step_index);

// The direct sub-plans of a plan, by step then id; broken ones left out.
Result<std::vector<SubPlanEntry>> agent_plan_list_sub_plans(const doc_store::AppHandle& app,
                                                            std::string_view parent_plan_id);
Json sub_plan_entries_to_json(const std::vector<SubPlanEntry>& entries);

// The role's contract when it runs every step through a child plan.
std::optional<prompt::RoleOrchestrationContract> role_child_plan_requirement(const doc_store::AppHandle& app,
                                                                             const std::optional<std::string>& role);

// After a step of a top-level plan: its child plan must exist and be done;
// the child's artefacts are carried up to the parent's gate and the step's
// meta.json.
Result<void> enforce_required_role_child_plan(const doc_store::AppHandle& app, std::string_view plan_id,
                                              std::uint32_t step_index, const std::optional<std::string>& role);

}  // namespace kyv::agent
