// The external skills module as the rest of the program reaches it.
#pragma once

#include "doc_store/app_db.h"
#include "external_skills/registry.h"

namespace kyv::commands {
class Router;
}
namespace kyv::http_api {
class HttpServer;
}

namespace kyv::external_skills {

// list_external_skills, toggle_external_skill, uninstall_external_skill,
// get_external_skill_readme, get_skill_repos, add_skill_repo,
// remove_skill_repo, list_skill_catalog.
void register_commands(commands::Router& router);

// GET /api/skills (the catalogue; no token, the server listens on loopback only).
void register_routes(http_api::HttpServer& server, AppHandle app);

}  // namespace kyv::external_skills
