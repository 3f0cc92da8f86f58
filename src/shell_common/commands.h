// The front-end commands this module answers: cancel_rag_request and
// list_style_presets.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::shell_common {

void register_commands(commands::Router& router);

}  // namespace kyv::shell_common
