#include "agent/plan_paths.h"

#include <string>

#include "agent/plan_ids.h"
#include "agent/plan_records.h"
#include "doc_store/paths.h"

namespace kyv::agent::plan_paths {

namespace fs = std::filesystem;

Result<fs::path> agent_plans_root(const doc_store::AppHandle& app) {
  KYV_TRY(fs::path data, doc_store::resolve_app_data_dir(app));
  return data / kAgentPlansDirName;
}

Result<fs::path> plan_dir_under_agent_plans(const fs::path& root, std::string_view plan_id) {
  KYV_TRY_VOID(plan_ids::validate_plan_id(plan_id));
  fs::path dir = root;
  for (std::string_view piece : plan_ids::trimmed_pieces(plan_id)) dir /= std::string(piece);
  // A plan folder (or one on its way) that is a link must not carry the
  // plan's files out of the plans root.
  KYV_TRY_VOID(doc_store::ensure_leads_inside(root, dir));
  return dir;
}

Result<fs::path> step_dir_under(const fs::path& root, std::string_view plan_id, std::uint32_t step_index) {
  KYV_TRY(fs::path dir, plan_dir_under_agent_plans(root, plan_id));
  if (step_index == kPostPlanReviewStepIndex) return dir / kPostPlanReviewDirName;
  return dir / ("step-" + std::to_string(step_index));
}

Result<fs::path> plan_dir(const doc_store::AppHandle& app, std::string_view plan_id) {
  KYV_TRY(fs::path root, agent_plans_root(app));
  return plan_dir_under_agent_plans(root, plan_id);
}

Result<fs::path> step_dir(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index) {
  KYV_TRY(fs::path root, agent_plans_root(app));
  return step_dir_under(root, plan_id, step_index);
}

}  // namespace kyv::agent::plan_paths
