#include "role_config/create_role.h"

#include <fmt/format.h>

#include "core/log.h"
#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/custom_roles.h"
#include "role_config/free_names.h"
#include "role_config/hooks.h"
#include "role_config/tool_whitelist.h"
#include "shell_common/style_config.h"

namespace kyv::role_config {
namespace {

bool valid_role_id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'; }

std::optional<std::vector<std::string>> non_empty(const std::optional<std::vector<std::string>>& list) {
  if (!list || list->empty()) return std::nullopt;
  return list;
}

}  // namespace

Result<void> create_custom_role_with_skill(const AppHandle& app, const CreateCustomRoleWithSkillParams& params) {
  const std::string id(utf8::trim(params.role_id));
  if (id.empty()) return fail("role_id 不能为空");
  for (char c : id) {
    if (!valid_role_id_char(c)) return fail("role_id 仅允许小写字母、数字、下划线、连字符 [a-z0-9_-]+");
  }

  std::vector<std::string> warnings;
  {
    // Checked under the lock, so two creations of one id cannot both pass.
    std::lock_guard lock(role_file_mutex(RoleFile::CustomRoles));
    if (collect_occupied_role_ids(app).contains(id)) return fail(fmt::format("role_id '{}' 与已有角色冲突", id));
    std::vector<RoleDefFile> roles = load_custom_roles_file(app);
    KYV_TRY(std::string skill_id, hook::create_skill_for_role(app, id, utf8::trim(params.title)));

    RoleDefFile entry;
    entry.id = id;
    entry.tool_ids_rag =
        normalize_tool_ids_with_warnings(params.tool_ids_rag, rag_whitelist(), id, "tool_ids_rag", warnings);
    entry.tool_ids_plan_step = normalize_tool_ids_with_warnings(params.tool_ids_plan_step, plan_step_whitelist(), id,
                                                                "tool_ids_plan_step", warnings);
    entry.style_id = resolved_style_id(params.style_id.value_or(default_style_id()));
    entry.display_name = trimmed_or_absent(params.display_name);
    entry.description = trimmed_or_absent(params.description);
    entry.capabilities_summary = trimmed_or_absent(params.capabilities_summary);
    entry.skill_id = std::move(skill_id);
    entry.external_skill_ids = non_empty(params.external_skill_ids);
    entry.mcp_server_ids = non_empty(params.mcp_server_ids);
    roles.push_back(std::move(entry));

    if (auto written = write_custom_roles_locked(app, roles); !written) {
      // Without this the skill would stay behind and every retry would fail
      // with "skill already exists".
      (void)hook::remove_custom_skill_for_role(app, id);
      return written;
    }
  }
  if (!warnings.empty()) log::raw(fmt::format("[role_config] create_custom_role_with_skill warnings: {}", debug_text_list(warnings)));
  return ok();
}

}  // namespace kyv::role_config
