// The front-end commands of the library store: settings, library root,
// document files, comments and listings.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::doc_store {

void register_commands(kyv::commands::Router& router);

}  // namespace kyv::doc_store
