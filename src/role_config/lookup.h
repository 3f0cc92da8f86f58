// The one place where a role id becomes a role, and the list of all roles.
//
// `get_role_def` looks in the custom roles, then the plug-in roles (whatever
// their policy), then the built-in roles with their overrides; any other id
// (unknown, empty, with surrounding blanks) yields the built-in "assistant".
// A caller that must refuse unknown ids compares the returned `id` with its
// own. Every call reads the role files afresh.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "role_config/plugin_roles.h"
#include "role_config/role_def.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

std::optional<RoleDef> get_role_def(const AppHandle& app, std::string_view role_id);

// One row of the role list.
struct RoleListEntry {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar;
  std::optional<std::string> description;
  std::optional<std::string> capabilities_summary;
  std::string style_id;
  bool builtin = false;
  bool editable = false;  // a custom role
  bool supports_rag_role = false;
  bool supports_plan_step = false;
  bool supports_handoff = false;
  bool is_assistant_special = false;
  std::string source_kind;  // "builtin", "custom" or "plugin"
  std::optional<std::string> source_plugin_id;
  std::optional<std::string> source_plugin_version;
  std::optional<RolePolicy> role_policy;  // plug-in roles: the effective policy
  std::vector<std::string> required_config_keys;
  std::vector<std::string> specialization_warnings;
  std::optional<std::vector<std::string>> mcp_server_ids;
};
KYV_RECORD(RoleListEntry, KYV_FIELD(id, "id"), KYV_FIELD(display_name, "displayName"), KYV_FIELD(avatar, "avatar"),
           KYV_FIELD(description, "description"), KYV_FIELD(capabilities_summary, "capabilitiesSummary"),
           KYV_FIELD(style_id, "styleId"), KYV_FIELD(builtin, "builtin"), KYV_FIELD(editable, "editable"),
           KYV_FIELD(supports_rag_role, "supportsRagRole"), KYV_FIELD(supports_plan_step, "supportsPlanStep"),
           KYV_FIELD(supports_handoff, "supportsHandoff"), KYV_FIELD(is_assistant_special, "isAssistantSpecial"),
           KYV_FIELD(source_kind, "sourceKind"), KYV_FIELD(source_plugin_id, "sourcePluginId"),
           KYV_FIELD(source_plugin_version, "sourcePluginVersion"), KYV_FIELD(role_policy, "rolePolicy"),
           KYV_FIELD(required_config_keys, "requiredConfigKeys"),
           KYV_FIELD(specialization_warnings, "specializationWarnings"),
           KYV_FIELD(mcp_server_ids, "mcpServerIds").omit_if_none());

// Built-in roles in catalogue order, then custom roles (file order), then the
// enabled plug-in roles that no custom role shadows.
std::vector<RoleListEntry> list_roles_inner(const AppHandle& app);

// The advisory texts of a plug-in role that looks too broad or too powerful.
std::vector<std::string> specialization_warnings(const RoleDef& role);

}  // namespace kyv::role_config
