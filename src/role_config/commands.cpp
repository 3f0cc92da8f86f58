#include "role_config/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "role_config/create_role.h"
#include "role_config/custom_roles.h"
#include "role_config/inspect.h"
#include "role_config/lookup.h"
#include "role_config/overrides.h"
#include "role_config/plugin_roles.h"
#include "role_config/tool_whitelist.h"

namespace kyv::role_config {
namespace {

AppHandle app_of(const commands::Call& call) { return AppHandle{call.shell, call.states}; }

Json warnings_answer(const std::vector<std::string>& warnings) { return Json{{"warnings", warnings}}; }

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("get_custom_roles", [](commands::Call& call) -> Result<Json> {
    Json roles = Json::array();
    for (const RoleDefFile& role : load_custom_roles_file(app_of(call))) roles.push_back(role_def_file_json(role));
    return roles;
  });
  router.set_handler("save_custom_roles", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto roles, commands::Args(call).get<std::vector<RoleDefFile>>("roles"));
    KYV_TRY(auto warnings, save_custom_roles_inner(app_of(call), std::move(roles)));
    return warnings_answer(warnings);
  });
  router.set_handler("delete_custom_role", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto role_id, commands::Args(call).get<std::string>("roleId"));
    KYV_TRY(auto warnings, delete_custom_role(app_of(call), role_id));
    return warnings_answer(warnings);
  });
  router.set_handler("get_role_overrides", [](commands::Call& call) -> Result<Json> {
    return role_override_map_json(load_role_overrides(app_of(call)));
  });
  router.set_handler("save_role_overrides", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto overrides, commands::Args(call).get<RoleOverrideMap>("overrides"));
    KYV_TRY_VOID(save_role_overrides(app_of(call), overrides));
    return Json(nullptr);
  });
  router.set_handler("get_plugin_role_policies", [](commands::Call& call) -> Result<Json> {
    return role_policies_file_json(load_role_policies(app_of(call)));
  });
  router.set_handler("save_plugin_role_policy", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto plugin_id, args.get<std::string>("pluginId"));
    KYV_TRY(auto role_id, args.get<std::string>("roleId"));
    KYV_TRY(auto policy, args.get<RolePolicy>("policy"));
    KYV_TRY(auto stored, save_plugin_role_policy(app_of(call), plugin_id, role_id, policy));
    return decode::to_json(stored);
  });
  router.set_handler("list_roles", [](commands::Call& call) -> Result<Json> {
    Json rows = Json::array();
    for (const RoleListEntry& entry : list_roles_inner(app_of(call))) rows.push_back(decode::to_json(entry));
    return rows;
  });
  router.set_handler("inspect_role_context", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto role_id, args.get<std::string>("roleId"));
    KYV_TRY(auto context_kind, args.get<std::string>("contextKind"));
    KYV_TRY(auto edit, args.get<std::optional<bool>>("enableEditTool"));
    KYV_TRY(auto files, args.get<std::optional<bool>>("enableFileTools"));
    return decode::to_json(inspect_role_context(app_of(call), role_id, context_kind, edit, files));
  });
  router.set_handler("create_custom_role_with_skill", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto params, commands::Args(call).get<CreateCustomRoleWithSkillParams>("params"));
    KYV_TRY_VOID(create_custom_role_with_skill(app_of(call), params));
    return Json(nullptr);
  });
  router.set_handler("get_role_tool_whitelist",
                     [](commands::Call&) -> Result<Json> { return decode::to_json(get_role_tool_whitelist()); });
}

}  // namespace kyv::role_config
