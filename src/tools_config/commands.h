// The front-end commands of the tool catalogue.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::tools_config {

// Installs `get_tools_config` and `get_plan_step_tools_list`. Both take no
// arguments, accept any payload and always resolve.
void register_commands(commands::Router& router);

}  // namespace kyv::tools_config
