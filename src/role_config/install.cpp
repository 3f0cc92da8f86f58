#include "role_config/install.h"

#include "prompt/hooks.h"
#include "role_config/eligibility.h"
#include "role_config/lookup.h"
#include "role_config/system_text.h"
#include "role_config/tool_resolution.h"

namespace kyv::role_config {

void install_hooks() {
  prompt::update_hooks([](prompt::Hooks& h) {
    h.get_role_def = [](const AppHandle& app, std::string_view role_id) { return get_role_def(app, role_id); };
    h.resolve_role_system_info = [](const AppHandle& app, std::string_view role_id) {
      ResolvedRoleSystemInfo info = resolve_role_system_info(app, role_id);
      return prompt::ResolvedRoleSystemInfo{std::move(info.system), std::move(info.skill_id)};
    };
    h.resolve_rag_role_tools = [](const AppHandle& app, const std::optional<std::string>& role_id, bool edit,
                                  bool files) { return resolve_rag_role_tools(app, role_id, edit, files); };
    h.format_plan_roles_for_system_with_capabilities = [](const AppHandle& app, bool plan, bool delegate) {
      return format_plan_roles_for_system_with_capabilities(app, plan, delegate);
    };
  });
}

}  // namespace kyv::role_config
