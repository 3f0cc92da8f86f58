#include "role_config/eligibility.h"

#include <algorithm>
#include <set>

#include "doc_store/settings.h"
#include "role_config/lookup.h"

namespace kyv::role_config {
namespace {

enum class AssignableFlag { PlanStep, Handoff };

std::optional<std::string> setting(const AppHandle& app, const std::string& key) {
  auto value = doc_store::get_ai_config(app, key);
  return value ? *value : std::nullopt;
}

std::vector<std::string> assignable_role_ids(const AppHandle& app, AssignableFlag flag) {
  const bool custom_allowed = allow_custom_role_in_plan_step(app);
  std::vector<std::string> ids(ALWAYS_ASSIGNABLE_ROLE_IDS.begin(), ALWAYS_ASSIGNABLE_ROLE_IDS.end());
  std::set<std::string> taken(ids.begin(), ids.end());
  for (const RoleListEntry& entry : list_roles_inner(app)) {
    const bool flagged = flag == AssignableFlag::PlanStep ? entry.supports_plan_step : entry.supports_handoff;
    if (!flagged || taken.contains(entry.id)) continue;
    const bool take = entry.source_kind == "builtin" || entry.source_kind == "plugin" ||
                      (entry.source_kind == "custom" && custom_allowed);
    if (!take) continue;
    ids.push_back(entry.id);
    taken.insert(entry.id);
  }
  return ids;
}

std::optional<RoleListEntry> listed(const AppHandle& app, std::string_view role_id) {
  for (RoleListEntry& entry : list_roles_inner(app)) {
    if (entry.id == role_id) return std::move(entry);
  }
  return std::nullopt;
}

// A plug-in role takes part only with its plug-in known and its required
// configuration complete; other roles always.
bool configuration_allows(const AppHandle& app, const RoleListEntry& entry) {
  if (entry.source_kind != "plugin") return true;
  if (!entry.source_plugin_id) return false;
  auto satisfied = plugin_role_required_config_satisfied(app, *entry.source_plugin_id, entry.id);
  return satisfied && *satisfied;
}

}  // namespace

bool allow_custom_role_in_plan_step(const AppHandle& app) {
  if (auto value = setting(app, "p.allow_custom_role_in_step")) return *value == "true";
  if (auto value = setting(app, "planning.allow_custom_role_in_step")) return *value == "true";
  return false;
}

std::vector<std::string> plan_step_assignable_role_ids(const AppHandle& app) {
  return assignable_role_ids(app, AssignableFlag::PlanStep);
}

std::vector<std::string> handoff_assignable_role_ids(const AppHandle& app) {
  return assignable_role_ids(app, AssignableFlag::Handoff);
}

bool role_supports_handoff(const AppHandle& app, std::string_view role_id) {
  const auto ids = handoff_assignable_role_ids(app);
  if (std::find(ids.begin(), ids.end(), role_id) == ids.end()) return false;
  const auto entry = listed(app, role_id);
  return entry && configuration_allows(app, *entry);
}

bool role_supports_explicit_collaboration(const AppHandle& app, std::string_view role_id) {
  const auto entry = listed(app, role_id);
  if (!entry || !(entry->supports_handoff || entry->supports_rag_role)) return false;
  return configuration_allows(app, *entry);
}

bool should_run_post_chat_profile_review(const AppHandle& app, const std::optional<std::string>& role_id) {
  const std::string id = role_id.value_or("assistant");
  if (id == "assistant") return true;
  const auto role = get_role_def(app, id);
  return role && !role->builtin;
}

}  // namespace kyv::role_config
