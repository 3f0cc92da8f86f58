#include "role_config/inspect.h"

#include "role_config/system_text.h"
#include "role_config/tool_resolution.h"

namespace kyv::role_config {

InspectRoleContextResult inspect_role_context(const AppHandle& app, std::string_view role_id,
                                              std::string_view context_kind, std::optional<bool> enable_edit_tool,
                                              std::optional<bool> enable_file_tools) {
  InspectRoleContextResult result;
  ResolvedRoleSystemInfo info = resolve_role_system_info(app, role_id);
  result.system_source = std::move(info.system_source);
  if (info.skill_id) result.skill_ids.push_back(std::move(*info.skill_id));
  result.fallback_used = info.fallback_used;
  auto reading = tools_config::role_tools_context_from_inspect_str(context_kind, enable_edit_tool, enable_file_tools);
  if (reading.warning) result.warnings.push_back(std::move(*reading.warning));
  for (const auto& tool : resolve_role_tools(app, std::string(role_id), reading.context)) {
    result.tool_ids.push_back(tool.function.name);
  }
  return result;
}

}  // namespace kyv::role_config
