// Front-end commands of retrieval: chat-history search, retrieval without a
// turn and file search by meaning.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::vector_store {

void register_retrieval_commands(kyv::commands::Router& router);

}  // namespace kyv::vector_store
