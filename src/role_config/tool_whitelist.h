// Which tool ids a role's tool lists may hold, and how a list is cleaned.
//
// The whitelists are the tool catalogue's two selectable lists (68 ids each).
// A list entry survives when, trimmed of Unicode white space, it is in the
// whitelist or begins with "wasm_plugin__"; blanks are skipped and the first
// occurrence of a repeat wins. Absent lists stay absent throughout.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "role_config/role_def.h"

namespace kyv::role_config {

using ToolIdList = std::optional<std::vector<std::string>>;

// Fresh copies of the two whitelists.
RoleToolWhitelist get_role_tool_whitelist();
std::span<const std::string_view> rag_whitelist();
std::span<const std::string_view> plan_step_whitelist();

// Load-time cleaning: unknown ids are dropped with a standard-error line
// naming `source` (the role file); a present empty list stays present and
// empty; a list emptied by the cleaning becomes absent (with a line).
ToolIdList normalize_tool_ids_rag(const ToolIdList& ids, std::string_view source);
ToolIdList normalize_tool_ids_plan_step(const ToolIdList& ids, std::string_view source);

// Save-time cleaning: each unknown id appends
// "角色 '{role}' {field} 中未知工具 id '{id}'，已丢弃" to `warnings`; an empty
// result (also from a present empty list) is absent. Prints nothing.
ToolIdList normalize_tool_ids_with_warnings(const ToolIdList& ids, std::span<const std::string_view> allowed,
                                            std::string_view role_id, std::string_view field_label,
                                            std::vector<std::string>& warnings);

}  // namespace kyv::role_config
