#include "role_config/http_routes.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/utf8.h"
#include "http_api/http_api.h"
#include "role_config/create_role.h"
#include "role_config/lookup.h"
#include "role_config/tool_whitelist.h"

namespace kyv::role_config {
namespace {

using http_api::HttpRequest;
using http_api::HttpResponse;

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

HttpResponse list_roles(const AppHandle& app) {
  Json rows = Json::array();
  for (const RoleListEntry& e : list_roles_inner(app)) {
    rows.push_back(Json{{"builtin", e.builtin},
                        {"capabilitiesSummary", optional_text(e.capabilities_summary)},
                        {"description", optional_text(e.description)},
                        {"displayName", optional_text(e.display_name)},
                        {"id", e.id},
                        {"sourceKind", e.source_kind}});
  }
  return HttpResponse::json(200, rows);
}

HttpResponse list_tools_whitelist() {
  return HttpResponse::json(200, to_ordered(to_sorted(decode::to_json(get_role_tool_whitelist()))));
}

HttpResponse get_role(const AppHandle& app, const HttpRequest& request) {
  auto it = request.params.find("id");
  const std::string id = it == request.params.end() ? std::string() : it->second;
  auto role = read_role_by_id(app, id);
  if (!role) return HttpResponse::json(500, Json{{"error", role.error()}});
  if (!*role) return HttpResponse::json(404, Json{{"error", "role not found"}});
  return HttpResponse::json(200, to_ordered(role_def_file_sorted(**role)));
}

bool json_content_type(const HttpRequest& request) {
  const auto value = request.header("content-type");
  if (!value) return false;
  const std::string_view media = utf8::trim(std::string_view(*value).substr(0, value->find(';')));
  return utf8::eq_ignore_ascii_case(media, "application/json");
}

HttpResponse create_role(const AppHandle& app, const HttpRequest& request) {
  if (!json_content_type(request)) {
    return HttpResponse::text(415, "Expected request with `Content-Type: application/json`");
  }
  auto body = parse_json(request.body);
  if (!body) return HttpResponse::text(400, fmt::format("Failed to parse the request body as JSON: {}", body.error()));
  if (!body->is_object()) {
    return HttpResponse::text(422, fmt::format("Failed to deserialize the JSON body into the target type: {}",
                                               decode::invalid_type(*body, "struct CreateRolePayload")));
  }
  auto params = decode::decode<CreateCustomRoleWithSkillParams>(*body);
  if (!params) {
    return HttpResponse::text(
        422, fmt::format("Failed to deserialize the JSON body into the target type: {}", params.error()));
  }
  if (auto created = create_custom_role_with_skill(app, *params); !created) {
    return HttpResponse::json(400, Json{{"ok", false}, {"error", created.error()}});
  }
  return HttpResponse::json(201, Json{{"ok", true}});
}

}  // namespace

Result<std::optional<RoleDefFile>> read_role_by_id(const AppHandle& app, std::string_view role_id) {
  KYV_TRY(fs::path path, custom_roles_path(app));
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<RoleDefFile>{};
  KYV_TRY(std::string text, files::read_file(path));
  KYV_TRY(auto roles, parse_stored_roles(text));
  for (RoleDefFile& role : roles) {
    if (role.id == role_id) return std::optional<RoleDefFile>(std::move(role));
  }
  return std::optional<RoleDefFile>{};
}

void register_routes(http_api::HttpServer& server, AppHandle app) {
  server.add_route("GET", "/api/roles", [app](const HttpRequest&) { return list_roles(app); });
  server.add_route("GET", "/api/tools/whitelist", [](const HttpRequest&) { return list_tools_whitelist(); });
  server.add_route("GET", "/api/roles/:id", [app](const HttpRequest& request) { return get_role(app, request); });
  http_api::RouteOptions guarded;
  guarded.guard = http_api::host_token_guard();
  server.add_route("POST", "/api/roles", [app](const HttpRequest& request) { return create_role(app, request); },
                   guarded);
}

}  // namespace kyv::role_config
