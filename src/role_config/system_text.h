// The texts through which a role reaches the model: its system text (an
// introduction, a plug-in role's runtime configuration, its skill or a
// fallback sentence, its external skills), the table of roles that plan steps
// and delegations may name, and the usage guidance of its tool servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "role_config/role_files.h"

namespace kyv::role_config {

struct ResolvedRoleSystemInfo {
  std::string role_id;           // as the caller gave it
  std::string resolved_role_id;  // the role used; "fallback" when none was found
  // "skill_id: {}", "fallback (no skill_id)", "fallback (empty skill content): {}"
  // or "fallback: unknown role".
  std::string system_source;
  std::string role_intro;
  std::string skill_body;
  std::string system;  // the complete text
  std::optional<std::string> skill_id;
  bool fallback_used = false;
};

ResolvedRoleSystemInfo resolve_role_system_info(const AppHandle& app, std::string_view role_id);
std::string resolve_role_system(const AppHandle& app, std::string_view role_id);

// "【可分配角色】" and one row per role a plan step (`include_plan_steps`) or a
// delegation (`include_delegation`) may name; empty when nothing qualifies.
std::string format_plan_roles_for_system_with_capabilities(const AppHandle& app, bool include_plan_steps,
                                                           bool include_delegation);

// One line per role id, in order, for the hidden collaboration coordinator:
// "- {id}：{description}；擅长：{summary}" plus, for a role with an
// orchestration contract, "；执行模式=…；输入=…；预期产物=…；外部终态=…".
// No line breaks; the caller joins the lines.
std::vector<std::string> format_collaboration_role_lines(const AppHandle& app,
                                                         const std::vector<std::string>& role_ids);

// The system text with the hub's usage guidance for the role's tool servers
// appended (unchanged for a role without servers).
std::string append_mcp_usage_guidance_to_system(const AppHandle& app, std::string_view role_id,
                                                std::string_view system);

}  // namespace kyv::role_config
