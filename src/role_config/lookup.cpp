#include "role_config/lookup.h"

#include <algorithm>
#include <set>

#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/custom_roles.h"
#include "role_config/overrides.h"
#include "shell_common/style_config.h"

namespace kyv::role_config {
namespace {

std::optional<RoleDef> builtin_with_override(const AppHandle& app, std::string_view role_id) {
  const RoleOverrideMap overrides = load_role_overrides(app);
  for (RoleDef& role : builtin_role_defs()) {
    if (role.id == role_id) return merge_builtin_with_override(std::move(role), overrides);
  }
  return std::nullopt;
}

RoleListEntry entry_of(const RoleDef& role, std::string_view source_kind) {
  RoleListEntry entry;
  entry.id = role.id;
  entry.display_name = role.display_name;
  entry.avatar = role.avatar;
  entry.description = role.description;
  entry.capabilities_summary = role.capabilities_summary;
  entry.style_id = role.style_id.value_or(std::string(kDefaultStyleId));
  entry.source_kind = source_kind;
  entry.mcp_server_ids = role.mcp_server_ids;
  return entry;
}

bool contains_any(const std::vector<std::string>& ids, std::initializer_list<std::string_view> wanted) {
  return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) {
    return std::find(wanted.begin(), wanted.end(), id) != wanted.end();
  });
}

}  // namespace

std::optional<RoleDef> get_role_def(const AppHandle& app, std::string_view role_id) {
  std::optional<RoleDef> found;
  for (RoleDef& role : load_custom_roles(app)) {
    if (role.id == role_id) {
      found = std::move(role);
      break;
    }
  }
  if (!found) {
    for (RoleDef& role : load_plugin_roles(app)) {
      if (role.id == role_id) {
        found = std::move(role);
        break;
      }
    }
  }
  if (!found) found = builtin_with_override(app, role_id);
  if (!found) found = builtin_with_override(app, "assistant");
  if (!found) return std::nullopt;
  found->style_id = resolved_style_id(found->style_id.value_or(default_style_id()));
  return found;
}

std::vector<std::string> specialization_warnings(const RoleDef& role) {
  std::vector<std::string> warnings;
  const std::string text =
      utf8::to_lower(role.description.value_or("") + " " + role.capabilities_summary.value_or(""));
  for (std::string_view broad : {"全能", "任何任务", "所有任务", "everything", "anything"}) {
    if (text.find(utf8::to_lower(broad)) != std::string::npos) {
      warnings.emplace_back("角色描述过于宽泛，建议收窄到明确专业领域");
      break;
    }
  }
  const size_t tool_count = (role.tool_ids_rag ? role.tool_ids_rag->size() : 0) +
                            (role.tool_ids_plan_step ? role.tool_ids_plan_step->size() : 0);
  if (tool_count > 24) warnings.emplace_back("绑定工具数量较多，建议按专业任务拆分为更窄角色");
  if (role.tool_ids_plan_step && contains_any(*role.tool_ids_plan_step, {"D", "Fw", "Fk", "Pf"})) {
    warnings.emplace_back("包含写入、计划或转交类高影响工具，开启调度前请审阅边界");
  }
  return warnings;
}

std::vector<RoleListEntry> list_roles_inner(const AppHandle& app) {
  std::vector<RoleListEntry> list;
  const RoleOverrideMap overrides = load_role_overrides(app);
  for (RoleDef& builtin : builtin_role_defs()) {
    const RoleDef role = merge_builtin_with_override(std::move(builtin), overrides);
    RoleListEntry entry = entry_of(role, "builtin");
    entry.builtin = true;
    entry.supports_rag_role = role.id == "assistant" || role.id == "agent_builder";
    entry.supports_plan_step = entry.supports_handoff = role.tool_ids_plan_step.has_value() || role.id == "governance";
    entry.is_assistant_special = role.id == "assistant";
    list.push_back(std::move(entry));
  }

  std::set<std::string> custom_ids;
  for (const RoleDef& role : load_custom_roles(app)) {
    RoleListEntry entry = entry_of(role, "custom");
    entry.editable = true;
    entry.supports_rag_role = role.tool_ids_rag.has_value();
    entry.supports_plan_step = entry.supports_handoff = role.tool_ids_plan_step.has_value();
    custom_ids.insert(role.id);
    list.push_back(std::move(entry));
  }

  const RolePolicies policies = load_role_policies(app);
  for (const RoleDef& role : load_plugin_roles(app)) {
    if (custom_ids.contains(role.id)) continue;
    const RolePolicy policy = effective_role_policy(policies, role.source_plugin_id.value_or(""), role.id);
    if (!policy.enabled) continue;
    RoleListEntry entry = entry_of(role, "plugin");
    entry.supports_rag_role = policy.chat_enabled && role.tool_ids_rag.has_value();
    entry.supports_plan_step = policy.plan_step_enabled && role.tool_ids_plan_step.has_value();
    entry.supports_handoff = policy.handoff_enabled && role.tool_ids_plan_step.has_value();
    entry.source_plugin_id = role.source_plugin_id;
    entry.source_plugin_version = role.source_plugin_version;
    entry.role_policy = policy;
    entry.required_config_keys = role.required_config_keys;
    entry.specialization_warnings = specialization_warnings(role);
    list.push_back(std::move(entry));
  }
  return list;
}

}  // namespace kyv::role_config
