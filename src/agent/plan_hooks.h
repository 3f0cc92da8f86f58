// Services the plan commands and plan creation take from subsystems built
// elsewhere (step runner, executor, live feed). Each empty slot gives the
// fallback named on it; owners install theirs at start-up, tests fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::plan_hooks {

struct Slots {
  // All step outputs of a plan as one context text. Empty: "".
  std::function<std::string(const doc_store::AppHandle&, std::string_view plan_id)> read_all_steps_context;
  // Resumes the live-feed polling of a plan's running external tasks. Empty: nothing.
  std::function<void(const doc_store::AppHandle&, std::string_view plan_id, const std::vector<PlanExternalTaskRef>&)>
      restore_plan_tasks;
  // Whether an executor of this process holds the plan. Empty: not held.
  std::function<bool(std::string_view plan_id)> plan_is_running;
  // Writes a finished plan's output.md and meta.json. Empty: success, nothing written.
  std::function<Result<void>(const doc_store::AppHandle&, std::string_view plan_id,
                             const std::filesystem::path& plan_dir, const AgentPlanMeta&)>
      write_plan_node_completion_for_dir;
  // Starts the run that resumes a plan after its external tasks ended, on a
  // thread of its own: (plan id, request-id prefix, original question,
  // session id). Empty: nothing.
  std::function<void(const doc_store::AppHandle&, std::string_view plan_id, std::string_view request_id_prefix,
                     std::string_view original_question, std::optional<std::string_view> session_id)>
      start_plan_resume;
};

Slots slots();
void update(const std::function<void(Slots&)>& edit);

}  // namespace kyv::agent::plan_hooks
