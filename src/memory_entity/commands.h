// The front-end commands of the entity memory.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::memory::entity {

void register_commands(kyv::commands::Router& router);

}  // namespace kyv::memory::entity
