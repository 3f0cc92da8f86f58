// Roles that plug-ins bring, and their policies.
//
// plugins/roles.json records one `PluginRoleRecord` per ingested role file
// (the role as normalised at ingest, with its plug-in's id, version, staging
// folder and required configuration keys); plugins/role_policies.json maps
// "{plugin}::{role}" to a `RolePolicy`. Both readers are strict: any bad
// record makes the whole file read as empty, silently.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "role_config/role_def.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

struct RolePolicy {
  bool enabled = true;
  bool chat_enabled = true;
  bool plan_step_enabled = false;
  bool handoff_enabled = false;
  std::optional<std::string> reviewed_at;  // stored and returned unchanged

  bool operator==(const RolePolicy&) const = default;
};
KYV_RECORD(RolePolicy, KYV_FIELD(enabled, "enabled").or_default(), KYV_FIELD(chat_enabled, "chatEnabled").or_default(),
           KYV_FIELD(plan_step_enabled, "planStepEnabled").or_default(),
           KYV_FIELD(handoff_enabled, "handoffEnabled").or_default(), KYV_FIELD(reviewed_at, "reviewedAt"));

struct PluginRoleRecord {
  std::string plugin_id;
  std::string plugin_version;
  std::string staging_rel;
  std::vector<std::string> required_config_keys;
  RoleDefFile role;

  bool operator==(const PluginRoleRecord&) const = default;
};
KYV_RECORD(PluginRoleRecord, KYV_FIELD(plugin_id, "pluginId"), KYV_FIELD(plugin_version, "pluginVersion"),
           KYV_FIELD(staging_rel, "stagingRel"), KYV_FIELD(required_config_keys, "requiredConfigKeys").or_default(),
           KYV_FIELD(role, "role"));

using RolePolicies = decode::OrderedMap<RolePolicy>;

// The manifest's role policy defaults of a plug-in.
struct PluginRolePolicyDefaults {
  bool chat_enabled = true;
  bool plan_step_enabled = false;
  bool handoff_enabled = false;
};

struct IngestPluginRolesResult {
  std::vector<std::string> warnings;
  std::vector<std::string> role_ids;  // in recording order; may repeat
};

// "{plugin}::{role}", both parts as given.
std::string policy_key(std::string_view plugin_id, std::string_view role_id);

std::vector<PluginRoleRecord> load_plugin_roles_file(const AppHandle& app);
Result<void> save_plugin_roles_file(const AppHandle& app, const std::vector<PluginRoleRecord>& records);
// One resolved role per accepted record (built-in ids left out), file order.
std::vector<RoleDef> load_plugin_roles(const AppHandle& app);
// Nothing for a built-in id. A role without a contract whose cleaned
// plan-step list holds "Pf" gets the default child-plan contract.
std::optional<RoleDef> plugin_role_to_def(PluginRoleRecord record, std::string_view source);

RolePolicies load_role_policies(const AppHandle& app);
Result<void> save_role_policies(const AppHandle& app, const RolePolicies& policies);
// The policy of a plug-in role, or the defaults when none is stored.
RolePolicy effective_role_policy(const RolePolicies& policies, std::string_view plugin_id, std::string_view role_id);

// Records the role files (*.json, sorted by path bytes) of a staged package.
Result<IngestPluginRolesResult> ingest_plugin_roles_dir(const AppHandle& app, const std::filesystem::path& roles_dir,
                                                       std::string_view plugin_id, std::string_view plugin_version,
                                                       std::string_view staging_rel,
                                                       std::vector<std::string> required_config_keys);
// Writes the manifest's defaults for role keys not yet stored.
Result<void> apply_plugin_role_policy_defaults_on_install(const AppHandle& app, std::string_view plugin_id,
                                                          const std::vector<std::string>& role_ids,
                                                          const PluginRolePolicyDefaults& defaults);
// Whether the plug-in's required configuration keys are filled in (yes for a
// role the plug-in does not record, or one without required keys).
Result<bool> plugin_role_required_config_satisfied(const AppHandle& app, std::string_view plugin_id,
                                                   std::string_view role_id);
// Stores one policy (after the configuration check when it enables plan
// steps or hand-off); the policy as stored.
Result<RolePolicy> save_plugin_role_policy(const AppHandle& app, std::string_view plugin_id, std::string_view role_id,
                                           const RolePolicy& policy);
// Removes the plug-in's records (every version) and its "{plugin}::" policies.
Result<void> remove_plugin_roles_and_policies(const AppHandle& app, std::string_view plugin_id);

// Masks secret-looking values in place before a configuration reaches a
// prompt: values under keys whose ASCII-lower-cased form contains "secret",
// "token", "password", "passwd", "api_key", "apikey", "credential", "cookie",
// "authorization", "privatekey", "access_key" or "accesskey", or ends with
// "_key", become "<redacted>"; so does the user information of URLs in
// strings ("scheme://<redacted>@host").
void redact_plugin_config_for_prompt(Json& value);

Json role_policies_file_json(const RolePolicies& policies);

}  // namespace kyv::role_config
