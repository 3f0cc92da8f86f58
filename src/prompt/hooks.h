// Slots through which the prompt builders reach the agent roles and the
// prompt skills until those subsystems provide them (and through which tests
// install fakes). An empty slot answers as a system without role
// definitions or skills would: no role definition, an empty skill text
// without id, the runtime tool set for the two switches, no plan-roles text,
// no skill or shared prompt texts and no shared sections.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_store/app_db.h"
#include "prompt/role_contract.h"
#include "tools_config/selection.h"

namespace kyv::prompt {

// A resolved agent role, whatever its origin (built-in, custom, plug-in),
// as the role lookup hands it out. An absent tool list means the role has
// none of its own (defaults apply); an empty one grants no tools.
struct RoleDef {
  std::string id;
  // Always set by the role lookup: a style preset id ("default" when the
  // stored id names no preset).
  std::optional<std::string> style_id;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar;
  std::optional<std::string> description;
  std::optional<std::string> capabilities_summary;
  std::optional<std::string> skill_id;
  std::optional<std::vector<std::string>> tool_ids_rag;
  std::optional<std::vector<std::string>> tool_ids_plan_step;
  std::optional<std::vector<std::string>> external_skill_ids;
  std::optional<std::vector<std::string>> mcp_server_ids;
  std::optional<std::string> source_plugin_id;       // plug-in roles only
  std::optional<std::string> source_plugin_version;  // plug-in roles only
  std::vector<std::string> required_config_keys;     // plug-in roles only
  std::optional<RoleOrchestrationContract> orchestration_contract;
  bool builtin = false;  // one of the six built-in roles

  bool operator==(const RoleDef&) const = default;
};

// What the builders read of a role's resolved system information.
struct ResolvedRoleSystemInfo {
  std::string skill_text;  // the role's complete system text
  std::optional<std::string> skill_id;
};

// One shared prompt section chosen for a turn's tools.
struct SharedPromptSection {
  std::string id;
  std::string text;
};

// Layers of the skills section: the first model call, then after the first
// tool round.
enum class PromptLayer { Boot = 0, Full = 1 };

struct Hooks {
  using App = doc_store::AppHandle;

  // role_config
  std::function<std::optional<RoleDef>(const App&, std::string_view role_id)> get_role_def;
  std::function<ResolvedRoleSystemInfo(const App&, std::string_view role_id)> resolve_role_system_info;
  // An absent role id means "assistant".
  std::function<tools_config::ToolDefinitions(const App&, const std::optional<std::string>& role_id,
                                               bool edit_tool_enabled, bool file_tools_enabled)>
      resolve_rag_role_tools;
  std::function<std::string(const App&, bool plan_tool_offered, bool delegate_tool_offered)>
      format_plan_roles_for_system_with_capabilities;

  // skills
  std::function<std::optional<std::string>(const App&, std::string_view skill_id)> get_skill_text;
  std::function<std::optional<std::string>(const App&, std::string_view role_id)> writer_mermaid_extended_reference;
  std::function<std::optional<std::string>(std::string_view shared_prompt_id)> built_in_shared_prompt_text;
  // An absent role id counts as the default role; a given empty one does not.
  std::function<std::vector<SharedPromptSection>(const std::optional<std::string>& role_id,
                                                 const std::vector<std::string>& tool_names, PromptLayer layer)>
      get_shared_prompt_sections_for_tool_names_with_layer;
};

// A copy of the installed slots.
Hooks hooks();
// Installs or changes slots (start-up, tests).
void update_hooks(const std::function<void(Hooks&)>& edit);

// The slots called with their empty-slot answers filled in.
std::optional<RoleDef> get_role_def(const doc_store::AppHandle& app, std::string_view role_id);
ResolvedRoleSystemInfo resolve_role_system_info(const doc_store::AppHandle& app, std::string_view role_id);
tools_config::ToolDefinitions resolve_rag_role_tools(const doc_store::AppHandle& app,
                                                     const std::optional<std::string>& role_id,
                                                     bool edit_tool_enabled, bool file_tools_enabled);
std::string format_plan_roles_for_system_with_capabilities(const doc_store::AppHandle& app, bool plan_tool_offered,
                                                           bool delegate_tool_offered);
std::optional<std::string> get_skill_text(const doc_store::AppHandle& app, std::string_view skill_id);
std::optional<std::string> writer_mermaid_extended_reference(const doc_store::AppHandle& app,
                                                             std::string_view role_id);
std::optional<std::string> built_in_shared_prompt_text(std::string_view shared_prompt_id);
std::vector<SharedPromptSection> get_shared_prompt_sections_for_tool_names_with_layer(
    const std::optional<std::string>& role_id, const std::vector<std::string>& tool_names, PromptLayer layer);

}  // namespace kyv::prompt
