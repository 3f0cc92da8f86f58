#include "role_config/free_names.h"

#include <fmt/format.h>

#include <chrono>

#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/custom_roles.h"
#include "role_config/overrides.h"
#include "role_config/plugin_roles.h"

namespace kyv::role_config {
namespace {

bool slug_char(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool usable_id(const std::string& id, const std::set<std::string>& occupied) {
  if (id.empty() || occupied.contains(id)) return false;
  for (char c : id) {
    if (!slug_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

int64_t unix_seconds_now() {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

std::string display_name_key(std::string_view name) { return utf8::to_lower(utf8::trim(name)); }

std::set<std::string> collect_occupied_role_ids(const AppHandle& app) {
  std::set<std::string> ids(BUILTIN_ROLE_IDS.begin(), BUILTIN_ROLE_IDS.end());
  for (const RoleDefFile& role : load_custom_roles_file(app)) ids.insert(role.id);
  for (const RoleDef& role : load_plugin_roles(app)) ids.insert(role.id);
  return ids;
}

std::set<std::string> collect_occupied_display_name_keys(const AppHandle& app) {
  std::set<std::string> keys;
  const RoleOverrideMap overrides = load_role_overrides(app);
  for (RoleDef& builtin : builtin_role_defs()) {
    const RoleDef role = merge_builtin_with_override(std::move(builtin), overrides);
    if (role.display_name) keys.insert(display_name_key(*role.display_name));
  }
  for (const RoleDefFile& role : load_custom_roles_file(app)) {
    if (role.display_name) keys.insert(display_name_key(*role.display_name));
  }
  for (const RoleDef& role : load_plugin_roles(app)) {
    if (role.display_name) keys.insert(display_name_key(*role.display_name));
  }
  return keys;
}

std::string resolve_unique_role_id(std::string_view requested, const std::set<std::string>& occupied,
                                   const UnixSecondsClock& now) {
  const std::string lowered = utf8::to_lower(utf8::trim(requested));
  std::string slug;
  for (char32_t c : utf8::chars(lowered)) {
    if (slug_char(c)) {
      slug.push_back(static_cast<char>(c));
    } else if ((utf8::is_whitespace(c) || c == '.') && !slug.empty() && slug.back() != '_') {
      slug.push_back('_');
    }
  }
  while (!slug.empty() && (slug.back() == '_' || slug.back() == '-')) slug.pop_back();
  const std::string base = slug.empty() ? "custom_agent" : slug;
  if (usable_id(base, occupied)) return base;
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = fmt::format("{}_{}", base, n);
    if (usable_id(candidate, occupied)) return candidate;
  }
  return fmt::format("agent_{}", std::max<int64_t>(now(), 0));
}

std::string resolve_unique_display_name(std::string_view requested, const std::set<std::string>& occupied_keys,
                                        const UnixSecondsClock& now) {
  const std::string name(utf8::trim(requested));
  if (name.empty()) return {};
  if (!occupied_keys.contains(display_name_key(name))) return name;
  for (int n = 2; n <= 99; ++n) {
    std::string candidate = fmt::format("{}（{}）", name, n);
    if (!occupied_keys.contains(display_name_key(candidate))) return candidate;
  }
  return fmt::format("{}（{}）", name, std::max<int64_t>(now(), 0));
}

}  // namespace kyv::role_config
