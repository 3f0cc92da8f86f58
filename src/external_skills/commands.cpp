#include "commands/args.h"
#include "commands/router.h"
#include "external_skills/external_skills.h"
#include "external_skills/install.h"
#include "external_skills/remote.h"
#include "http_api/server.h"

namespace kyv::external_skills {
namespace {

AppHandle app_of(const commands::Call& call) { return AppHandle{call.shell, call.states}; }

Json catalog_json(const std::vector<SkillCatalogEntry>& rows) {
  Json out = Json::array();
  for (const auto& row : rows) out.push_back(decode::to_json(row));
  return out;
}

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("list_external_skills", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto skills, list_external_skills(app_of(call)));
    Json out = Json::array();
    for (const auto& e : skills) out.push_back(entry_json(e));
    return out;
  });
  router.set_handler("toggle_external_skill", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto id, args.get<std::string>("id"));
    KYV_TRY(auto enabled, args.get<bool>("enabled"));
    KYV_TRY_VOID(toggle_external_skill(app_of(call), id, enabled));
    return Json(nullptr);
  });
  router.set_handler("uninstall_external_skill", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto id, commands::Args(call).get<std::string>("id"));
    KYV_TRY_VOID(uninstall_external_skill(app_of(call), id));
    return Json(nullptr);
  });
  router.set_handler("get_external_skill_readme", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto id, commands::Args(call).get<std::string>("id"));
    KYV_TRY(auto text, get_external_skill_readme(app_of(call), id));
    return Json(std::move(text));
  });
  router.set_handler("get_skill_repos", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto repos, get_skill_repos(app_of(call)));
    Json out = Json::array();
    for (const auto& r : repos) out.push_back(decode::to_json(r));
    return out;
  });
  router.set_handler("add_skill_repo", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto owner, args.get<std::string>("owner"));
    KYV_TRY(auto name, args.get<std::string>("name"));
    KYV_TRY(auto branch, args.get<std::string>("branch"));
    KYV_TRY_VOID(add_skill_repo(app_of(call), owner, name, branch));
    return Json(nullptr);
  });
  router.set_handler("remove_skill_repo", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto owner, args.get<std::string>("owner"));
    KYV_TRY(auto name, args.get<std::string>("name"));
    KYV_TRY_VOID(remove_skill_repo(app_of(call), owner, name));
    return Json(nullptr);
  });
  // May unpack up to a gibibyte: kept off the main executor.
  router.set_handler(
      "install_skill_from_zip",
      [](commands::Call& call) -> Result<Json> {
        KYV_TRY(auto zip_path, commands::Args(call).get<std::string>("zipPath"));
        KYV_TRY(auto installed, install_skill_from_zip(app_of(call), Path(zip_path)));
        Json out = Json::array();
        for (const auto& e : installed) out.push_back(entry_json(e));
        return out;
      },
      commands::RunsOn::TaskPool);
  // The remote commands wait on the network (a check up to a minute per
  // branch): kept off the main executor.
  const auto pool = commands::RunsOn::TaskPool;
  router.set_handler(
      "discover_skills_from_repo",
      [](commands::Call& call) -> Result<Json> {
        commands::Args args(call);
        KYV_TRY(auto owner, args.get<std::string>("owner"));
        KYV_TRY(auto repo, args.get<std::string>("repo"));
        KYV_TRY(auto branch, args.get<std::string>("branch"));
        KYV_TRY(auto found, discover_skills_from_repo(app_of(call), owner, repo, branch));
        Json out = Json::array();
        for (const auto& s : found) out.push_back(decode::to_json(s));
        return out;
      },
      pool);
  router.set_handler(
      "install_skill_from_repo",
      [](commands::Call& call) -> Result<Json> {
        commands::Args args(call);
        KYV_TRY(auto owner, args.get<std::string>("owner"));
        KYV_TRY(auto repo, args.get<std::string>("repo"));
        KYV_TRY(auto branch, args.get<std::string>("branch"));
        KYV_TRY(auto directory, args.get<std::string>("directory"));
        KYV_TRY(auto entry, install_skill_from_repo(app_of(call), owner, repo, branch, directory));
        return entry_json(entry);
      },
      pool);
  router.set_handler(
      "search_skills_registry",
      [](commands::Call& call) -> Result<Json> {
        KYV_TRY(auto query, commands::Args(call).get<std::string>("query"));
        KYV_TRY(auto found, search_skills_registry(app_of(call), query));
        Json out = Json::array();
        for (const auto& s : found) out.push_back(decode::to_json(s));
        return out;
      },
      pool);
  router.set_handler(
      "install_skill_from_registry",
      [](commands::Call& call) -> Result<Json> {
        KYV_TRY(auto id, commands::Args(call).get<std::string>("registryId"));
        KYV_TRY(auto entry, install_skill_from_registry(app_of(call), id));
        return entry_json(entry);
      },
      pool);
  router.set_handler(
      "check_external_skill_updates",
      [](commands::Call& call) -> Result<Json> {
        KYV_TRY(auto found, check_external_skill_updates(app_of(call)));
        Json out = Json::array();
        for (const auto& s : found) out.push_back(decode::to_json(s));
        return out;
      },
      pool);
  router.set_handler(
      "update_external_skill",
      [](commands::Call& call) -> Result<Json> {
        KYV_TRY(auto id, commands::Args(call).get<std::string>("id"));
        KYV_TRY(auto entry, update_external_skill(app_of(call), id));
        return entry_json(entry);
      },
      pool);
  router.set_handler("list_skill_catalog", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto rows, list_skill_catalog(app_of(call)));
    return catalog_json(rows);
  });
}

void register_routes(http_api::HttpServer& server, AppHandle app) {
  server.add_route("GET", "/api/skills", [app](const http_api::HttpRequest&) {
    auto rows = list_skill_catalog(app);
    if (!rows) return http_api::HttpResponse::json(500, Json{{"error", rows.error()}});
    return http_api::HttpResponse::json(200, catalog_json(*rows));
  });
}

}  // namespace kyv::external_skills
