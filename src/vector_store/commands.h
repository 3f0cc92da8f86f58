// Front-end commands of library source removal and clean-up.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::vector_store {

void register_commands(kyv::commands::Router& router);

}  // namespace kyv::vector_store
