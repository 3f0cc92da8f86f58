#include "role_config/custom_roles.h"

#include <fmt/format.h>

#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/hooks.h"
#include "role_config/tool_whitelist.h"
#include "shell_common/style_config.h"

namespace kyv::role_config {
namespace {

std::mutex write_failure_mu;
std::string write_failure;  // guarded by write_failure_mu

Result<std::vector<std::string>> save_locked(const AppHandle& app, std::vector<RoleDefFile> roles) {
  std::vector<std::string> warnings;
  auto kept = save_custom_roles_dry_run(std::move(roles), warnings);
  KYV_TRY_VOID(write_custom_roles_locked(app, kept));
  return warnings;
}

}  // namespace

void set_custom_roles_write_failure_for_tests(std::string error) {
  std::lock_guard lock(write_failure_mu);
  write_failure = std::move(error);
}

std::vector<RoleDefFile> load_custom_roles_file(const AppHandle& app) {
  auto path = custom_roles_path(app);
  if (!path) return {};
  auto text = read_role_file(*path);
  if (!text) return {};
  auto roles = parse_stored_roles(*text);
  return roles ? std::move(*roles) : std::vector<RoleDefFile>{};
}

RoleDef role_def_from_file(RoleDefFile role) {
  RoleDef def;
  def.id = std::move(role.id);
  def.display_name = std::move(role.display_name);
  def.avatar = std::move(role.avatar);
  def.description = std::move(role.description);
  def.capabilities_summary = std::move(role.capabilities_summary);
  def.style_id = std::move(role.style_id);
  def.skill_id = std::move(role.skill_id);
  def.tool_ids_rag = std::move(role.tool_ids_rag);
  def.tool_ids_plan_step = std::move(role.tool_ids_plan_step);
  def.external_skill_ids = std::move(role.external_skill_ids);
  def.mcp_server_ids = std::move(role.mcp_server_ids);
  def.orchestration_contract = std::move(role.orchestration_contract);
  def.builtin = false;
  return def;
}

std::vector<RoleDef> load_custom_roles(const AppHandle& app) {
  auto path = custom_roles_path(app);
  if (!path) return {};
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(*path, ec))) return {};
  auto text = files::read_file(*path);
  if (!text) {
    log::raw(fmt::format("[role_config] 读取 roles.json 失败: {}", text.error()));
    return {};
  }
  auto stored = parse_stored_roles(*text);
  if (!stored) {
    log::raw(fmt::format("[role_config] 解析 roles.json 失败: {}", stored.error()));
    return {};
  }
  const std::string source = path->string();
  std::vector<RoleDef> roles;
  for (RoleDefFile& entry : *stored) {
    if (entry.id == "assistant") {
      log::raw("[role_config] warning: 禁止覆盖 assistant，已忽略 roles.json 中 id=assistant 的条目");
      continue;
    }
    if (is_builtin_role_id(entry.id)) {
      log::raw(fmt::format("[role_config] warning: 自定义角色不能覆盖内置角色，已忽略 id='{}'", entry.id));
      continue;
    }
    entry.tool_ids_plan_step = normalize_tool_ids_plan_step(entry.tool_ids_plan_step, source);
    entry.tool_ids_rag = normalize_tool_ids_rag(entry.tool_ids_rag, source);
    entry.style_id = resolved_style_id(entry.style_id);
    roles.push_back(role_def_from_file(std::move(entry)));
  }
  return roles;
}

std::vector<RoleDefFile> save_custom_roles_dry_run(std::vector<RoleDefFile> roles,
                                                  std::vector<std::string>& warnings) {
  std::vector<RoleDefFile> kept;
  kept.reserve(roles.size());
  for (RoleDefFile& role : roles) {
    if (role.id == "assistant") {
      warnings.emplace_back("禁止保存 id 为 assistant 的角色，已跳过");
      continue;
    }
    if (is_builtin_role_id(role.id)) {
      warnings.push_back(fmt::format("不能覆盖内置角色 '{}'，已跳过", role.id));
      continue;
    }
    role.tool_ids_rag =
        normalize_tool_ids_with_warnings(role.tool_ids_rag, rag_whitelist(), role.id, "tool_ids_rag", warnings);
    role.tool_ids_plan_step = normalize_tool_ids_with_warnings(role.tool_ids_plan_step, plan_step_whitelist(),
                                                               role.id, "tool_ids_plan_step", warnings);
    role.style_id = resolved_style_id(role.style_id);
    kept.push_back(std::move(role));
  }
  return kept;
}

Result<void> write_custom_roles_locked(const AppHandle& app, const std::vector<RoleDefFile>& roles) {
  KYV_TRY(fs::path path, custom_roles_path(app));
  {
    std::lock_guard lock(write_failure_mu);
    if (!write_failure.empty()) return fail(write_failure);
  }
  Json array = Json::array();
  for (const RoleDefFile& role : roles) array.push_back(role_def_file_json(role));
  return replace_role_file(path, pretty_text(array),
                           [](std::string_view text) { return parse_stored_roles(text).has_value(); });
}

Result<std::vector<std::string>> save_custom_roles_inner(const AppHandle& app, std::vector<RoleDefFile> roles) {
  std::lock_guard lock(role_file_mutex(RoleFile::CustomRoles));
  return save_locked(app, std::move(roles));
}

Result<std::vector<std::string>> delete_custom_role(const AppHandle& app, std::string_view role_id) {
  const std::string id(utf8::trim(role_id));
  if (id.empty()) return fail("role_id 不能为空");
  if (is_builtin_role_id(id)) return fail(fmt::format("不能删除内置角色 '{}'", id));
  std::vector<std::string> warnings;
  std::optional<RoleDefFile> removed;
  {
    std::lock_guard lock(role_file_mutex(RoleFile::CustomRoles));
    std::vector<RoleDefFile> roles = load_custom_roles_file(app);
    for (const RoleDefFile& role : roles) {
      if (role.id == id) {
        removed = role;
        break;
      }
    }
    if (!removed) return fail(fmt::format("自定义角色 '{}' 不存在", id));
    std::erase_if(roles, [&](const RoleDefFile& role) { return role.id == id; });
    KYV_TRY(warnings, save_locked(app, std::move(roles)));
  }
  if (removed->skill_id == fmt::format("custom/{}", id)) {
    if (auto r = hook::remove_custom_skill_for_role(app, id); !r) {
      warnings.push_back(fmt::format("角色已删除，但清理关联 skill 失败: {}", r.error()));
    }
  }
  return warnings;
}

}  // namespace kyv::role_config
