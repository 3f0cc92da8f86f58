// Creating a complete custom role in one call: the id checked, the role's
// prompt skill "custom/{id}" made, the role appended to roles.json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/decode.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

struct CreateCustomRoleWithSkillParams {
  std::string role_id;
  std::string title;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::optional<std::string> capabilities_summary;
  std::optional<std::string> style_id;
  std::optional<std::vector<std::string>> tool_ids_rag;
  std::optional<std::vector<std::string>> tool_ids_plan_step;
  std::optional<std::vector<std::string>> external_skill_ids;
  std::optional<std::vector<std::string>> mcp_server_ids;
};
KYV_RECORD(CreateCustomRoleWithSkillParams, KYV_FIELD(role_id, "roleId"), KYV_FIELD(title, "title"),
           KYV_FIELD(display_name, "displayName"), KYV_FIELD(description, "description"),
           KYV_FIELD(capabilities_summary, "capabilitiesSummary"), KYV_FIELD(style_id, "styleId"),
           KYV_FIELD(tool_ids_rag, "toolIdsRag"), KYV_FIELD(tool_ids_plan_step, "toolIdsPlanStep"),
           KYV_FIELD(external_skill_ids, "externalSkillIds"), KYV_FIELD(mcp_server_ids, "mcpServerIds"));

// Fails before changing anything for an empty id ("role_id 不能为空"), a
// character outside [a-z0-9_-] or an occupied id. When roles.json cannot be
// written after the skill was made, the skill is removed again, so a retry
// can succeed. Unknown tool ids are dropped, reported on standard error only.
Result<void> create_custom_role_with_skill(const AppHandle& app, const CreateCustomRoleWithSkillParams& params);

}  // namespace kyv::role_config
