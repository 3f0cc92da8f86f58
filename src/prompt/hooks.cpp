#include "prompt/hooks.h"

#include "core/hooks.h"

namespace kyv::prompt {

Hooks hooks() { return hook_slots<Hooks>().get(); }

void update_hooks(const std::function<void(Hooks&)>& edit) { hook_slots<Hooks>().update(edit); }

std::optional<RoleDef> get_role_def(const doc_store::AppHandle& app, std::string_view role_id) {
  auto slot = hooks().get_role_def;
  return slot ? slot(app, role_id) : std::nullopt;
}

ResolvedRoleSystemInfo resolve_role_system_info(const doc_store::AppHandle& app, std::string_view role_id) {
  auto slot = hooks().resolve_role_system_info;
  return slot ? slot(app, role_id) : ResolvedRoleSystemInfo{};
}

tools_config::ToolDefinitions resolve_rag_role_tools(const doc_store::AppHandle& app,
                                                     const std::optional<std::string>& role_id,
                                                     bool edit_tool_enabled, bool file_tools_enabled) {
  auto slot = hooks().resolve_rag_role_tools;
  if (slot) return slot(app, role_id, edit_tool_enabled, file_tools_enabled);
  return tools_config::get_runtime_tools(edit_tool_enabled, file_tools_enabled);
}

std::string format_plan_roles_for_system_with_capabilities(const doc_store::AppHandle& app, bool plan_tool_offered,
                                                           bool delegate_tool_offered) {
  auto slot = hooks().format_plan_roles_for_system_with_capabilities;
  return slot ? slot(app, plan_tool_offered, delegate_tool_offered) : std::string();
}

std::optional<std::string> get_skill_text(const doc_store::AppHandle& app, std::string_view skill_id) {
  auto slot = hooks().get_skill_text;
  return slot ? slot(app, skill_id) : std::nullopt;
}

std::optional<std::string> writer_mermaid_extended_reference(const doc_store::AppHandle& app,
                                                             std::string_view role_id) {
  auto slot = hooks().writer_mermaid_extended_reference;
  return slot ? slot(app, role_id) : std::nullopt;
}

std::optional<std::string> built_in_shared_prompt_text(std::string_view shared_prompt_id) {
  auto slot = hooks().built_in_shared_prompt_text;
  return slot ? slot(shared_prompt_id) : std::nullopt;
}

std::vector<SharedPromptSection> get_shared_prompt_sections_for_tool_names_with_layer(
    const std::optional<std::string>& role_id, const std::vector<std::string>& tool_names, PromptLayer layer) {
  auto slot = hooks().get_shared_prompt_sections_for_tool_names_with_layer;
  return slot ? slot(role_id, tool_names, layer) : std::vector<SharedPromptSection>{};
}

}  // namespace kyv::prompt
