#include "agent/plan_commands.h"

#include "agent/plan_hierarchy.h"
#include "commands/args.h"
#include "commands/router.h"

namespace kyv::agent {

namespace {

doc_store::AppHandle app_of(const commands::Call& call) { return {call.shell, call.states}; }

Result<Json> get_plan_task_hierarchy_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY(GetPlanTaskHierarchyResult result, get_plan_task_hierarchy_impl(app_of(call), plan_id));
  return task_hierarchy_to_json(result);
}

}  // namespace

void register_plan_commands(commands::Router& router) {
  router.set_handler("get_plan_task_hierarchy", get_plan_task_hierarchy_command);
}

}  // namespace kyv::agent
