// What a role would get in one situation: its system-text source, skill,
// tools and warnings. Reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

struct InspectRoleContextResult {
  std::string system_source;
  std::vector<std::string> skill_ids;  // the role's skill id, if any
  std::vector<std::string> tool_ids;   // names of the resolved tools, in order
  bool fallback_used = false;
  std::vector<std::string> warnings;
};
KYV_RECORD(InspectRoleContextResult, KYV_FIELD(system_source, "systemSource"), KYV_FIELD(skill_ids, "skillIds"),
           KYV_FIELD(tool_ids, "toolIds"), KYV_FIELD(fallback_used, "fallbackUsed"), KYV_FIELD(warnings, "warnings"));

// An unknown role inspects the assistant; an unknown kind is read as
// "rag_chat" with a warning.
InspectRoleContextResult inspect_role_context(const AppHandle& app, std::string_view role_id,
                                              std::string_view context_kind, std::optional<bool> enable_edit_tool,
                                              std::optional<bool> enable_file_tools);

}  // namespace kyv::role_config
