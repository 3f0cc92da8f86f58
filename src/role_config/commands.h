// The role commands of the front end.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::role_config {

void register_commands(commands::Router& router);

}  // namespace kyv::role_config
