// The plan commands of the front end.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::agent {

// Installs the handlers of the plan commands built so far.
void register_plan_commands(commands::Router& router);

}  // namespace kyv::agent
