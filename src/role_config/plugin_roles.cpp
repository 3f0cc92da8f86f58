#include "role_config/plugin_roles.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/files.h"
#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/custom_roles.h"
#include "role_config/hooks.h"
#include "role_config/tool_whitelist.h"
#include "shell_common/style_config.h"

namespace kyv::role_config {
namespace {

struct PluginRolesFile {
  std::vector<PluginRoleRecord> roles;
};
KYV_RECORD(PluginRolesFile, KYV_FIELD(roles, "roles").or_default());

struct RolePoliciesFile {
  RolePolicies policies;
};
KYV_RECORD(RolePoliciesFile, KYV_FIELD(policies, "policies").or_default());

// Stored records are objects only (the decoder also takes the array form).
Result<void> require_object_members(const Json& container, std::string_view record_name) {
  for (auto it = container.begin(); it != container.end(); ++it) {
    if (container.is_object() && is_json_mark_key(it.key())) continue;
    KYV_TRY_VOID(require_stored_object(it.value(), record_name));
  }
  return ok();
}

Result<std::vector<PluginRoleRecord>> parse_plugin_roles(std::string_view text) {
  KYV_TRY(Json root, parse_json(text));
  KYV_TRY_VOID(require_stored_object(root, "PluginRolesFile"));
  if (auto roles = root.find("roles"); roles != root.end() && roles->is_array()) {
    KYV_TRY_VOID(require_object_members(*roles, "PluginRoleRecord"));
    for (const Json& record : *roles) {
      if (auto role = record.find("role"); role != record.end()) KYV_TRY_VOID(read_stored_role(*role));
    }
  }
  KYV_TRY(PluginRolesFile file, decode::decode<PluginRolesFile>(root));
  return std::move(file.roles);
}

Result<RolePolicies> parse_policies(std::string_view text) {
  KYV_TRY(Json root, parse_json(text));
  KYV_TRY_VOID(require_stored_object(root, "RolePoliciesFile"));
  if (auto policies = root.find("policies"); policies != root.end() && policies->is_object()) {
    KYV_TRY_VOID(require_object_members(*policies, "RolePolicy"));
  }
  KYV_TRY(RolePoliciesFile file, decode::decode<RolePoliciesFile>(root));
  return std::move(file.policies);
}

Json plugin_roles_file_json(const std::vector<PluginRoleRecord>& records) {
  return decode::to_json(PluginRolesFile{records});
}

Result<void> save_plugin_roles_locked(const AppHandle& app, const std::vector<PluginRoleRecord>& records) {
  KYV_TRY(fs::path path, plugin_roles_path(app));
  return replace_role_file(path, pretty_text(plugin_roles_file_json(records)),
                           [](std::string_view text) { return parse_plugin_roles(text).has_value(); });
}

Result<void> save_policies_locked(const AppHandle& app, const RolePolicies& policies) {
  KYV_TRY(fs::path path, plugin_role_policies_path(app));
  return replace_role_file(path, pretty_text(role_policies_file_json(policies)),
                           [](std::string_view text) { return parse_policies(text).has_value(); });
}

bool key_is_secret(std::string_view key) {
  const std::string lower = utf8::to_ascii_lower(key);
  static constexpr std::string_view kMarks[] = {"secret",     "token",         "password",   "passwd",
                                                "api_key",    "apikey",        "credential", "cookie",
                                                "authorization", "privatekey", "access_key", "accesskey"};
  for (std::string_view mark : kMarks) {
    if (lower.find(mark) != std::string::npos) return true;
  }
  return lower.ends_with("_key");
}

// "scheme://user:pass@host/..." -> "scheme://<redacted>@host/...", for every
// URL in the text.
void redact_url_userinfo(std::string& text) {
  std::size_t from = 0;
  while ((from = text.find("://", from)) != std::string::npos) {
    const std::size_t start = from + 3;
    const std::size_t end = text.find_first_of("/?# \t\r\n\"'<>", start);
    const std::size_t authority_end = end == std::string::npos ? text.size() : end;
    const std::size_t at = text.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= start && at < authority_end) {
      text.replace(start, at - start, "<redacted>");
      from = start + std::string_view("<redacted>").size() + 1;
    } else {
      from = start;
    }
  }
}

}  // namespace

std::string policy_key(std::string_view plugin_id, std::string_view role_id) {
  return fmt::format("{}::{}", plugin_id, role_id);
}

Json role_policies_file_json(const RolePolicies& policies) { return decode::to_json(RolePoliciesFile{policies}); }

std::vector<PluginRoleRecord> load_plugin_roles_file(const AppHandle& app) {
  auto path = plugin_roles_path(app);
  if (!path) return {};
  auto text = read_role_file(*path);
  if (!text) return {};
  auto records = parse_plugin_roles(*text);
  return records ? std::move(*records) : std::vector<PluginRoleRecord>{};
}

Result<void> save_plugin_roles_file(const AppHandle& app, const std::vector<PluginRoleRecord>& records) {
  std::lock_guard lock(role_file_mutex(RoleFile::PluginRoles));
  return save_plugin_roles_locked(app, records);
}

std::optional<RoleDef> plugin_role_to_def(PluginRoleRecord record, std::string_view source) {
  RoleDefFile& role = record.role;
  if (is_builtin_role_id(role.id)) return std::nullopt;
  role.tool_ids_plan_step = normalize_tool_ids_plan_step(role.tool_ids_plan_step, source);
  role.tool_ids_rag = normalize_tool_ids_rag(role.tool_ids_rag, source);
  role.style_id = resolved_style_id(role.style_id);
  if (!role.orchestration_contract && role.tool_ids_plan_step) {
    const auto& plan = *role.tool_ids_plan_step;
    if (std::find(plan.begin(), plan.end(), "Pf") != plan.end()) {
      RoleOrchestrationContract contract;
      contract.execution_mode = RoleExecutionMode::ChildPlan;
      role.orchestration_contract = contract;
    }
  }
  RoleDef def = role_def_from_file(std::move(role));
  def.source_plugin_id = std::move(record.plugin_id);
  def.source_plugin_version = std::move(record.plugin_version);
  def.required_config_keys = std::move(record.required_config_keys);
  return def;
}

std::vector<RoleDef> load_plugin_roles(const AppHandle& app) {
  auto path = plugin_roles_path(app);
  const std::string source = path ? path->string() : std::string();
  std::vector<RoleDef> roles;
  for (PluginRoleRecord& record : load_plugin_roles_file(app)) {
    if (auto def = plugin_role_to_def(std::move(record), source)) roles.push_back(std::move(*def));
  }
  return roles;
}

RolePolicies load_role_policies(const AppHandle& app) {
  auto path = plugin_role_policies_path(app);
  if (!path) return {};
  auto text = read_role_file(*path);
  if (!text) return {};
  auto policies = parse_policies(*text);
  return policies ? std::move(*policies) : RolePolicies{};
}

Result<void> save_role_policies(const AppHandle& app, const RolePolicies& policies) {
  std::lock_guard lock(role_file_mutex(RoleFile::PluginPolicies));
  return save_policies_locked(app, policies);
}

RolePolicy effective_role_policy(const RolePolicies& policies, std::string_view plugin_id, std::string_view role_id) {
  auto it = policies.find(policy_key(plugin_id, role_id));
  return it == policies.end() ? RolePolicy{} : it->second;
}

Result<IngestPluginRolesResult> ingest_plugin_roles_dir(const AppHandle& app, const fs::path& roles_dir,
                                                       std::string_view plugin_id, std::string_view plugin_version,
                                                       std::string_view staging_rel,
                                                       std::vector<std::string> required_config_keys) {
  IngestPluginRolesResult result;
  std::error_code ec;
  if (!fs::is_directory(roles_dir, ec)) return result;

  std::set<std::string> custom_ids;
  for (const RoleDefFile& role : load_custom_roles_file(app)) custom_ids.insert(role.id);

  std::vector<std::pair<std::string, RoleDefFile>> found;
  fs::directory_iterator it(roles_dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail(ec.message());
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    KYV_TRY(std::string text, files::read_file(path));
    auto parsed = parse_json(text);
    auto role = parsed ? read_stored_role(*parsed) : Result<RoleDefFile>(fail(parsed.error()));
    if (!role) return fail(fmt::format("{}: {}", path.string(), role.error()));
    found.emplace_back(path.string(), std::move(*role));
  }
  if (ec) return fail(ec.message());
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::lock_guard lock(role_file_mutex(RoleFile::PluginRoles));
  std::vector<PluginRoleRecord> records = load_plugin_roles_file(app);
  std::erase_if(records, [&](const PluginRoleRecord& r) {
    return r.plugin_id == plugin_id && r.plugin_version == plugin_version;
  });
  for (auto& [path, role] : found) {
    if (custom_ids.contains(role.id)) {
      result.warnings.push_back(
          fmt::format("插件角色 '{}' 与用户自定义角色同名，用户角色优先；插件角色仍保留来源记录", role.id));
    }
    std::vector<RoleDefFile> one;
    one.push_back(std::move(role));
    auto kept = save_custom_roles_dry_run(std::move(one), result.warnings);
    if (kept.empty()) continue;
    result.role_ids.push_back(kept.front().id);
    records.push_back(PluginRoleRecord{std::string(plugin_id), std::string(plugin_version), std::string(staging_rel),
                                       required_config_keys, std::move(kept.front())});
  }
  KYV_TRY_VOID(save_plugin_roles_locked(app, records));
  return result;
}

Result<void> apply_plugin_role_policy_defaults_on_install(const AppHandle& app, std::string_view plugin_id,
                                                          const std::vector<std::string>& role_ids,
                                                          const PluginRolePolicyDefaults& defaults) {
  if (role_ids.empty()) return ok();
  std::lock_guard lock(role_file_mutex(RoleFile::PluginPolicies));
  RolePolicies policies = load_role_policies(app);
  for (const std::string& role_id : role_ids) {
    const std::string key = policy_key(plugin_id, role_id);
    if (policies.find(key) != policies.end()) continue;
    bool plan_steps = defaults.plan_step_enabled;
    bool handoff = defaults.handoff_enabled;
    if (plan_steps || handoff) {
      KYV_TRY(bool satisfied, plugin_role_required_config_satisfied(app, plugin_id, role_id));
      if (!satisfied) plan_steps = handoff = false;
    }
    policies[key] = RolePolicy{true, defaults.chat_enabled, plan_steps, handoff, std::nullopt};
  }
  return save_policies_locked(app, policies);
}

Result<bool> plugin_role_required_config_satisfied(const AppHandle& app, std::string_view plugin_id,
                                                   std::string_view role_id) {
  const auto records = load_plugin_roles_file(app);
  auto record = std::find_if(records.begin(), records.end(), [&](const PluginRoleRecord& r) {
    return r.plugin_id == plugin_id && r.role.id == role_id;
  });
  if (record == records.end() || record->required_config_keys.empty()) return true;
  KYV_TRY(auto contributions, hook::read_plugins_contributions_file(app));
  auto contribution = std::find_if(contributions.begin(), contributions.end(),
                                   [&](const PluginContributionRecord& c) { return c.id == plugin_id; });
  if (contribution == contributions.end() || !contribution->config) return false;
  const PluginConfigStatus& recorded = *contribution->config;
  if (!recorded.user_config_path) return false;
  const std::string_view user_path = utf8::trim(*recorded.user_config_path);
  if (user_path.empty()) return false;
  PluginConfigSpec spec{record->required_config_keys, recorded.default_config_rel};
  const PluginConfigStatus status = hook::config_status_for_path(fs::path(std::string(user_path)), spec);
  return !status.parse_error && status.missing_required_keys.empty();
}

Result<RolePolicy> save_plugin_role_policy(const AppHandle& app, std::string_view plugin_id, std::string_view role_id,
                                           const RolePolicy& policy) {
  if (policy.plan_step_enabled || policy.handoff_enabled) {
    KYV_TRY(bool satisfied, plugin_role_required_config_satisfied(app, plugin_id, role_id));
    if (!satisfied) return fail("插件角色依赖的必填配置尚未完成，请先打开插件配置文件补齐。");
  }
  std::lock_guard lock(role_file_mutex(RoleFile::PluginPolicies));
  RolePolicies policies = load_role_policies(app);
  policies[policy_key(plugin_id, role_id)] = policy;
  KYV_TRY_VOID(save_policies_locked(app, policies));
  return policy;
}

Result<void> remove_plugin_roles_and_policies(const AppHandle& app, std::string_view plugin_id) {
  {
    std::lock_guard lock(role_file_mutex(RoleFile::PluginRoles));
    std::vector<PluginRoleRecord> records = load_plugin_roles_file(app);
    std::erase_if(records, [&](const PluginRoleRecord& r) { return r.plugin_id == plugin_id; });
    KYV_TRY_VOID(save_plugin_roles_locked(app, records));
  }
  std::lock_guard lock(role_file_mutex(RoleFile::PluginPolicies));
  RolePolicies policies = load_role_policies(app);
  const std::string prefix = fmt::format("{}::", plugin_id);
  RolePolicies kept;
  for (auto& [key, policy] : policies) {
    if (!key.starts_with(prefix)) kept[key] = std::move(policy);
  }
  return save_policies_locked(app, kept);
}

void redact_plugin_config_for_prompt(Json& value) {
  if (value.is_array()) {
    for (Json& element : value) redact_plugin_config_for_prompt(element);
  } else if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (key_is_secret(it.key())) {
        it.value() = "<redacted>";
      } else {
        redact_plugin_config_for_prompt(it.value());
      }
    }
  } else if (value.is_string()) {
    redact_url_userinfo(value.get_ref<std::string&>());
  }
}

}  // namespace kyv::role_config
