#include "role_config/overrides.h"

#include <algorithm>

#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "shell_common/style_config.h"

namespace kyv::role_config {
namespace {

Result<RoleOverrideMap> parse_overrides(std::string_view text) {
  KYV_TRY(Json root, parse_json(text));
  if (root.is_object()) {
    for (auto it = root.begin(); it != root.end(); ++it) {
      if (!is_json_mark_key(it.key())) KYV_TRY_VOID(require_stored_object(it.value(), "RoleOverride"));
    }
  }
  return decode::decode<RoleOverrideMap>(root);
}

bool overrides_readable(std::string_view text) { return parse_overrides(text).has_value(); }

bool carries_nothing(const RoleOverride& o) {
  return !o.display_name && !o.avatar && !o.description && !o.style_id && !o.capabilities_summary &&
         (!o.mcp_server_ids || o.mcp_server_ids->empty());
}

Result<void> write_overrides_locked(const AppHandle& app, const RoleOverrideMap& overrides) {
  return replace_role_file(role_overrides_path(app), pretty_text(role_override_map_json(overrides)),
                           overrides_readable);
}

}  // namespace

fs::path role_overrides_path(const AppHandle& app) {
  auto dir = role_data_dir(app);
  return dir ? *dir / "role_overrides.json" : fs::path("role_overrides.json");
}

Json role_override_map_json(const RoleOverrideMap& overrides) { return decode::to_json(overrides); }

RoleOverrideMap load_role_overrides(const AppHandle& app) {
  auto text = read_role_file(role_overrides_path(app));
  if (!text) return {};
  auto map = parse_overrides(*text);
  return map ? std::move(*map) : RoleOverrideMap{};
}

Result<void> save_role_overrides(const AppHandle& app, const RoleOverrideMap& overrides) {
  RoleOverrideMap kept;
  for (const auto& [role_id, given] : overrides) {
    if (!is_builtin_role_id(role_id)) continue;
    RoleOverride o;
    o.display_name = trimmed_or_absent(given.display_name);
    o.avatar = trimmed_or_absent(given.avatar);
    o.description = trimmed_or_absent(given.description);
    o.capabilities_summary = trimmed_or_absent(given.capabilities_summary);
    if (auto style = trimmed_or_absent(given.style_id)) o.style_id = resolved_style_id(*style);
    if (given.mcp_server_ids) {
      std::vector<std::string> ids;
      for (const auto& id : *given.mcp_server_ids) {
        if (std::string_view t = utf8::trim(id); !t.empty()) ids.emplace_back(t);
      }
      if (!ids.empty()) o.mcp_server_ids = std::move(ids);
    }
    if (!carries_nothing(o)) kept[role_id] = std::move(o);
  }
  std::lock_guard lock(role_file_mutex(RoleFile::Overrides));
  return write_overrides_locked(app, kept);
}

RoleDef merge_builtin_with_override(RoleDef role, const RoleOverrideMap& overrides) {
  auto it = overrides.find(role.id);
  if (it == overrides.end()) return role;
  const RoleOverride& o = it->second;
  if (auto name = trimmed_or_absent(o.display_name)) role.display_name = std::move(name);
  // Present but blank clears these three.
  auto apply_clearable = [](std::optional<std::string>& field, const std::optional<std::string>& value) {
    if (value) field = trimmed_or_absent(value);
  };
  apply_clearable(role.avatar, o.avatar);
  apply_clearable(role.description, o.description);
  apply_clearable(role.capabilities_summary, o.capabilities_summary);
  if (o.style_id && !utf8::trim(*o.style_id).empty()) role.style_id = resolved_style_id(*o.style_id);
  if (o.mcp_server_ids) {
    if (o.mcp_server_ids->empty()) {
      role.mcp_server_ids.reset();
    } else {
      role.mcp_server_ids = o.mcp_server_ids;
    }
  }
  return role;
}

Result<void> append_mcp_server_to_builtin_role(const AppHandle& app, std::string_view role_id,
                                               std::string_view server_id) {
  if (!is_builtin_role_id(role_id)) return ok();
  const std::string id(utf8::trim(server_id));
  if (id.empty()) return ok();
  std::lock_guard lock(role_file_mutex(RoleFile::Overrides));
  RoleOverrideMap map = load_role_overrides(app);
  RoleOverride& entry = map[std::string(role_id)];
  std::vector<std::string> ids = entry.mcp_server_ids.value_or(std::vector<std::string>{});
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return ok();
  ids.push_back(id);
  entry.mcp_server_ids = std::move(ids);
  return write_overrides_locked(app, map);
}

Result<void> remove_mcp_server_from_builtin_roles(const AppHandle& app, std::string_view server_id) {
  const std::string id(utf8::trim(server_id));
  if (id.empty()) return ok();
  std::lock_guard lock(role_file_mutex(RoleFile::Overrides));
  RoleOverrideMap map = load_role_overrides(app);
  bool changed = false;
  for (auto& [role_id, entry] : map) {
    if (!entry.mcp_server_ids) continue;
    if (std::erase(*entry.mcp_server_ids, id) > 0) changed = true;
    if (entry.mcp_server_ids->empty()) entry.mcp_server_ids.reset();
  }
  if (!changed) return ok();
  RoleOverrideMap kept;
  for (auto& [role_id, entry] : map) {
    if (!carries_nothing(entry)) kept[role_id] = std::move(entry);
  }
  return write_overrides_locked(app, kept);
}

}  // namespace kyv::role_config
