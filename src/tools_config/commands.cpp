#include "tools_config/commands.h"

#include "commands/router.h"
#include "tools_config/listing.h"
#include "tools_config/selection.h"

namespace kyv::tools_config {

void register_commands(commands::Router& router) {
  router.set_handler("get_tools_config", [](commands::Call&) -> Result<Json> {
    Json rows = Json::array();
    for (const ToolConfigOut& row : get_tools_config()) rows.push_back(row);
    return rows;
  });
  router.set_handler("get_plan_step_tools_list", [](commands::Call&) -> Result<Json> {
    Json rows = Json::array();
    for (const PlanStepToolEntry& row : get_plan_step_tools_list()) rows.push_back(row);
    return rows;
  });
}

}  // namespace kyv::tools_config
