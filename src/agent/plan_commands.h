// The plan commands of the front end, and the functions behind them that
// other code calls too (planning tools, scheduler, report writer).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_create.h"
#include "agent/plan_hierarchy.h"
#include "agent/plan_records.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::commands {
class Router;
}

namespace kyv::agent {

inline constexpr std::string_view kPlanInterruptedEvent = "agent-plan-interrupted";
inline constexpr std::string_view kPlanInterruptedText = "执行中断（应用已关闭），点击「恢复研究」继续。";

using StepSummary = StepOutputSummary;

struct GetPlanResult {
  AgentPlanMeta plan;
  std::vector<StepSummary> stepsSummary;
};
Json get_plan_result_to_json(const GetPlanResult& result);

struct AgentPlanReportDone {
  std::string reportTitle;
  std::string summary;
  std::string finalContent;
};

struct AgentPlanLoadResult {
  AgentPlanMeta meta;
  std::string researchContext;
  std::optional<AgentPlanReportDone> reportDone;
};
Json plan_load_result_to_json(const AgentPlanLoadResult& result);

// Top-level plans, newest `createdAt` text first (stable); broken entries and
// sub-plans left out.
Result<std::vector<AgentPlanMeta>> agent_plan_list(const doc_store::AppHandle& app);
Result<AgentPlanLoadResult> agent_plan_load(const doc_store::AppHandle& app, std::string_view plan_id);
Result<GetPlanResult> get_plan(const doc_store::AppHandle& app, std::string_view plan_id);
// `create_plan` with status "running"; the folder path as text.
Result<std::string> agent_plan_create(const doc_store::AppHandle& app, CreatePlanInput input);
// `create_plan` with status "proposed" and no article folder, then the
// status event; the folder path as text.
Result<std::string> propose_plan(const doc_store::AppHandle& app, CreatePlanInput input);
Result<void> approve_plan(const doc_store::AppHandle& app, std::string_view plan_id);
Result<void> agent_plan_update_proposed(const doc_store::AppHandle& app, std::string_view plan_id,
                                        std::vector<AgentPlanStepMeta> steps, const std::optional<std::string>& title,
                                        const std::optional<std::string>& original_question,
                                        const std::optional<std::string>& kb_article_output_rel_dir);
Result<void> agent_plan_finish(const doc_store::AppHandle& app, std::string_view plan_id, std::string_view status);

// Installs the handlers of the plan commands.
void register_plan_commands(commands::Router& router);

}  // namespace kyv::agent
