// The front-end commands of the memory cards: "memory_context_pack_audit_recent".
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::memory {

void register_commands(kyv::commands::Router& router);

}  // namespace kyv::memory
