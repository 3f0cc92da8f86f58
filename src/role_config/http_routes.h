// The role routes of the local HTTP API: GET /api/roles (summaries),
// GET /api/tools/whitelist, GET /api/roles/:id (a stored custom role) and
// POST /api/roles (create a role with its skill; needs the Host API token).
#pragma once

#include <optional>
#include <string_view>

#include "http_api/server.h"
#include "role_config/role_def.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

// The custom role with this id straight from roles.json: none when the file
// is missing or holds no such role; the error text when the directory is
// unknown or the file cannot be read or parsed.
Result<std::optional<RoleDefFile>> read_role_by_id(const AppHandle& app, std::string_view role_id);

void register_routes(http_api::HttpServer& server, AppHandle app);

}  // namespace kyv::role_config
