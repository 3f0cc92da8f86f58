// Front-end commands of previews, extraction, deferred images, recent files
// and desk library sources.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::doc_store {

void register_library_commands(kyv::commands::Router& router);

}  // namespace kyv::doc_store
