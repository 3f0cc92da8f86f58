// Bringing plans into existence: `create_plan`, the one creator of plans, and
// the functions the planning tool applies to the model's arguments before it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/plan_records.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent {

// A step as proposed, before storage: `stepIndex` may be absent.
struct RawPlanStepInput {
  std::optional<std::uint32_t> stepIndex;
  std::string kind;
  std::string goal;
  std::optional<std::string> role;
  std::optional<std::vector<std::uint32_t>> readStepIds;
  std::optional<std::vector<std::string>> tools;
};

RawPlanStepInput raw_step_of(const AgentPlanStepMeta& step);

enum class StepRoleSource { Explicit, InheritedFromExecutor, FallbackResearcher };
KYV_ENUM(StepRoleSource, {StepRoleSource::Explicit, "explicit"},
         {StepRoleSource::InheritedFromExecutor, "inherited_from_executor"},
         {StepRoleSource::FallbackResearcher, "fallback_researcher"});

struct StepRoleNormalization {
  std::uint32_t stepIndex = 0;
  std::optional<std::string> originalRole;
  std::optional<std::string> finalRole;
  StepRoleSource source = StepRoleSource::Explicit;
};
KYV_RECORD(StepRoleNormalization, KYV_FIELD(stepIndex, "stepIndex"), KYV_FIELD(originalRole, "originalRole"),
           KYV_FIELD(finalRole, "finalRole"), KYV_FIELD(source, "source"));

struct CreatePlanInput {
  std::string plan_id;
  std::string title;
  std::string original_question;
  std::vector<AgentPlanStepMeta> steps;
  std::optional<std::string> output_type;
  std::optional<PlanRootOutputStrategy> root_output_strategy;
  std::optional<std::uint32_t> root_output_step_index;
  std::optional<std::string> kb_article_output_rel_dir;
  std::string status;
};

// Creates the folder, writes plan.json, reads it back, fills in sequential
// read steps and the artefacts the steps' roles must deliver, saves again;
// all under the plan's lock. An id whose plan.json exists is refused with
// "计划已存在: {id}". The plan folder's path.
Result<std::filesystem::path> create_plan(const doc_store::AppHandle& app, CreatePlanInput input);

// Renumbers steps 0..n-1 and maps their read-step references (through the
// old indexes when all are present and distinct, else as 1-based numbers);
// tools trimmed, blank ones dropped, empty lists absent.
std::vector<AgentPlanStepMeta> normalize_plan_steps_for_storage(std::vector<RawPlanStepInput> steps);

// (strategy, index) of the planning tool's arguments; the snake_case key
// first. Error: "rootOutputStrategy 非法: {reason}".
Result<std::pair<std::optional<PlanRootOutputStrategy>, std::optional<std::uint32_t>>>
parse_root_output_strategy_from_args(const Json& arguments);

std::optional<std::string> normalize_form_plan_parent_plan_id(const std::optional<std::string>& found,
                                                              std::string_view current_plan_id,
                                                              std::uint32_t current_step_index, bool in_plan_step);

std::vector<StepRoleNormalization> normalize_step_roles_for_form_plan(std::vector<RawPlanStepInput>& steps,
                                                                      const std::set<std::string>& assignable,
                                                                      const std::optional<std::string>& executor_role);

// "form_plan:{request id}:{SipHash-1-3 of the signature object}".
std::string build_form_plan_signature(std::string_view request_id, std::uint32_t step_index,
                                      const std::optional<std::string>& parent_plan_id,
                                      const std::vector<RawPlanStepInput>& steps,
                                      std::optional<PlanRootOutputStrategy> strategy,
                                      std::optional<std::uint32_t> root_output_step_index);

// (organize_plan_step, organize_execute_step)
std::pair<bool, bool> organize_plan_step_flags(const std::optional<std::string>& output_type, std::uint32_t step_index,
                                               std::uint32_t total_steps, std::string_view goal);

// `kbArticleOutputRelDir` as stored: white space, then "/" trimmed; empty → none.
std::optional<std::string> normalize_kb_article_rel_dir(const std::optional<std::string>& value);

}  // namespace kyv::agent
