// Admission of the roles a question mentions with "@".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "doc_store/app_db.h"
#include "core/result.h"
#include "tools_config/selection.h"
#include "vector_store/question_context.h"

#include <variant>

namespace kyv::vector_store {

inline constexpr size_t kMaxRequestedCollaborationRoles = 5;

struct RagCollaborationAdmission {
  std::vector<std::string> requested_role_ids;  // first 5 distinct trimmed ids, "assistant" included
  std::vector<std::string> admitted_role_ids;   // requested, not "assistant", may take part
  std::vector<std::string> rejected_role_ids;   // requested and refused, or beyond the first 5
  uint64_t unknown_mention_count = 0;
};

// Without an intent the admission is empty.
RagCollaborationAdmission admit_rag_collaboration_roles(const doc_store::AppHandle& app,
                                                        const std::optional<RagCollaborationIntent>& intent);

// Requested ids other than exactly "assistant".
size_t non_assistant_requested_count(const RagCollaborationAdmission& admission);
// Two or more requested roles other than "assistant".
bool collaboration_is_active(const RagCollaborationAdmission& admission);
// Active, or a role was rejected, or an unknown role was mentioned.
bool collaboration_is_started(const RagCollaborationAdmission& admission);

}  // namespace kyv::vector_store

namespace kyv::vector_store {

struct TurnState;

inline constexpr std::string_view kCoordinatorPrompt =
    "你是多智能体隐藏协调器，只做本轮准入后的任务编排，不执行任务。硬规则：给定角色数量 ≥ 2 时，mode 必须为 plan，"
    "不得选择 collaboration；单个角色若 executionMode=ChildPlan 或 externalCompletion=true，mode 也必须为 plan；"
    "仅当恰好一个可直接执行的角色、且可在当前请求内完成时，才允许 mode=collaboration。无论选择哪种 mode，"
    "都必须为每个给定角色生成一个聚焦、互不重复、可独立验收的 goal。goal 只描述输入、责任边界、预期产物和验收条件，"
    "不替角色编造内部步骤；executionMode=ChildPlan 的角色必须在自己的父步骤中按角色技能创建并完成子计划。"
    "只输出 JSON：{\"mode\":\"collaboration|plan\",\"reason\":\"...\",\"tasks\":[{\"roleId\":\"...\",\"goal\":\"...\"}]}。"
    "不得添加未给定角色，不得输出 Markdown。";

struct RagCollaborationTaskBrief {
  std::string role_id;
  std::string goal;
  bool operator==(const RagCollaborationTaskBrief&) const = default;
};

struct RagCollaborationCoordination {
  std::string mode;    // read: "collaboration"/"plan"; resolved: "plan", "plan_blocked", "cancelled"
  std::string reason;
  std::vector<RagCollaborationTaskBrief> tasks;
};

// More than one requested id other than "assistant".
bool collaboration_requires_forced_plan(const RagCollaborationAdmission& admission);
// Every admitted id may be assigned to plan steps (true when none was admitted).
bool collaboration_roles_are_plan_assignable(const doc_store::AppHandle& app,
                                             const RagCollaborationAdmission& admission);
// At least one admitted, none rejected.
bool admission_is_complete(const RagCollaborationAdmission& admission);

RagCollaborationCoordination parse_collaboration_coordination(std::string_view reply, std::string_view question,
                                                              const std::vector<std::string>& admitted);
RagCollaborationCoordination fallback_collaboration_coordination(std::string_view question,
                                                                 const std::vector<std::string>& admitted);
RagCollaborationCoordination resolve_collaboration_coordination(const doc_store::AppHandle& app,
                                                                std::string_view question,
                                                                const RagCollaborationAdmission& admission,
                                                                RagCollaborationCoordination coordination);

// The hidden coordinator of an active collaboration, its resolution, record
// and the seal of the delegation budget; a cancel ends the turn here.
Result<void> run_collaboration_coordination(TurnState& turn);

// The plan tool fitted to the admission (replaced by its collaboration
// variant, or removed).
void adjust_tools_for_collaboration(const TurnState& turn, tools_config::ToolDefinitions& tools);

// The arguments of a "Pf" call with its AI steps given to the admitted roles,
// or the message for the model.
std::variant<Json, std::string> enforce_collaboration_pf_step_roles(std::string_view tool_name, const Json& arguments,
                                                                    const std::vector<std::string>& admitted);

std::string format_rag_collaboration_orchestration_block(std::string_view request_id,
                                                         const RagCollaborationAdmission& admission,
                                                         const std::optional<std::string>& plan_reason,
                                                         const std::vector<RagCollaborationTaskBrief>& tasks);

}  // namespace kyv::vector_store
