#include "role_config/system_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include <fmt/ranges.h>

#include "core/decode.h"
#include "core/json_parse.h"
#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/eligibility.h"
#include "role_config/hooks.h"
#include "role_config/lookup.h"
#include "role_config/plugin_roles.h"
#include "shell_common/style_config.h"
#include "shell_os/capability_paths.h"

namespace kyv::role_config {
namespace {

constexpr std::string_view kDash = "\u2014";

std::string trimmed_or_dash(const std::optional<std::string>& text) {
  if (!text) return std::string(kDash);
  std::string_view t = utf8::trim(*text);
  return t.empty() ? std::string(kDash) : std::string(t);
}

std::string role_intro(const RoleDef& role) {
  const auto style = style_config::resolve_style(role.style_id);
  return fmt::format("【当前角色】\n名称：{}（ID：{}）\n简介：{}\n擅长：{}\n风格：{}", role.display_name.value_or(role.id),
                     role.id, trimmed_or_dash(role.description), trimmed_or_dash(role.capabilities_summary),
                     style.display_name);
}

// The runtime configuration block of a plug-in role; nothing on any failure.
std::optional<std::string> plugin_config_block(const AppHandle& app, const std::string& plugin_id) {
  if (!app.shell) return std::nullopt;
  auto path = capabilities::paths::plugins_contributions_json(*app.shell);
  if (!path) return std::nullopt;
  auto text = read_role_file(*path);
  if (!text) return std::nullopt;
  auto file = decode::decode_text<PluginsContributionFile>(*text);
  if (!file) return std::nullopt;
  auto record = std::find_if(file->plugins.begin(), file->plugins.end(),
                             [&](const PluginContributionRecord& r) { return r.id == plugin_id; });
  if (record == file->plugins.end() || !record->config || !record->config->user_config_path) return std::nullopt;
  auto config_text = read_role_file(fs::path(*record->config->user_config_path));
  if (!config_text) return std::nullopt;
  auto config = hook::parse_config_payload(*config_text);
  if (!config) return std::nullopt;
  strip_json_marks(*config);
  redact_plugin_config_for_prompt(*config);
  return fmt::format(
      "【插件运行时配置】\n插件 ID：{}\n配置 JSON（已隐藏敏感字段）：\n{}\n\n使用规则：若任务需要上述配置中的地址、端口或默认参数，"
      "优先使用这里的值；不要再向用户重复询问已配置且非空的值。若相关字段为空或缺失，再向用户确认。",
      plugin_id, pretty_text(*config));
}

}  // namespace

ResolvedRoleSystemInfo resolve_role_system_info(const AppHandle& app, std::string_view role_id) {
  ResolvedRoleSystemInfo info;
  info.role_id = role_id;
  const auto role = get_role_def(app, role_id);
  if (!role) {
    info.resolved_role_id = "fallback";
    info.system_source = "fallback: unknown role";
    info.skill_body = info.system = std::string(kGenericFallbackBody);
    info.fallback_used = true;
    return info;
  }
  info.resolved_role_id = role->id;
  info.role_intro = role_intro(*role);
  info.skill_id = role->skill_id;
  if (!role->skill_id) {
    info.skill_body = role_system_fallback_body(role_id);
    info.system_source = "fallback (no skill_id)";
    info.fallback_used = true;
  } else {
    const std::string text = hook::get_published_skill_text(app, *role->skill_id).value_or("");
    const std::string_view body = utf8::trim(text);
    if (!body.empty()) {
      info.skill_body = body;
      info.system_source = fmt::format("skill_id: {}", *role->skill_id);
    } else {
      info.skill_body = role_system_fallback_body(role_id);
      info.system_source = fmt::format("fallback (empty skill content): {}", *role->skill_id);
      info.fallback_used = true;
    }
  }
  std::vector<std::string> parts{info.role_intro};
  if (role->source_plugin_id) {
    if (auto block = plugin_config_block(app, *role->source_plugin_id)) parts.push_back(std::move(*block));
  }
  parts.push_back(info.skill_body);
  for (const std::string& id : role->external_skill_ids.value_or(std::vector<std::string>{})) {
    if (auto content = hook::get_external_skill_content(app, id)) parts.push_back(std::move(*content));
  }
  info.system = fmt::format("{}", fmt::join(parts, "\n\n"));
  return info;
}

std::string resolve_role_system(const AppHandle& app, std::string_view role_id) {
  return resolve_role_system_info(app, role_id).system;
}

std::string format_plan_roles_for_system_with_capabilities(const AppHandle& app, bool include_plan_steps,
                                                           bool include_delegation) {
  if (!include_plan_steps && !include_delegation) return {};
  const auto plan_ids = plan_step_assignable_role_ids(app);
  const auto delegation_ids = handoff_assignable_role_ids(app);
  if (plan_ids.empty() && delegation_ids.empty()) return {};
  auto in = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  std::string rows;
  for (const RoleListEntry& entry : list_roles_inner(app)) {
    const bool plan = include_plan_steps && in(plan_ids, entry.id);
    const bool delegate = include_delegation && in(delegation_ids, entry.id);
    if (!plan && !delegate) continue;
    std::string tags;
    if (plan && delegate) {
      tags = " [plan/D]";
    } else if (plan) {
      tags = " [plan]";
    } else {
      tags = " [D]";
    }
    rows += fmt::format("- **id**={}{}，{}：{}\n", entry.id, tags, entry.display_name.value_or(entry.id),
                        entry.capabilities_summary.value_or(std::string(kDash)));
  }
  if (rows.empty()) return {};
  std::string header;
  if (include_plan_steps && include_delegation) {
    header = "计划步骤 `role` 与委派 `D.role` 均只能使用下表 **id**；名称仅供阅读，勿当作 `role`。\n\n";
  } else if (include_plan_steps) {
    header = "计划步骤 `role` 只能使用下表 **id**；名称仅供阅读，勿当作 `role`。\n\n";
  } else {
    header = "委派 `D.role` 只能使用下表 **id**；名称仅供阅读，勿当作 `role`。\n\n";
  }
  return "【可分配角色】\n" + header + rows;
}

std::vector<std::string> format_collaboration_role_lines(const AppHandle& app,
                                                         const std::vector<std::string>& role_ids) {
  std::vector<std::string> lines;
  lines.reserve(role_ids.size());
  for (const std::string& id : role_ids) {
    const auto role = get_role_def(app, id);
    std::string suffix;
    if (role && role->orchestration_contract) {
      const auto& c = *role->orchestration_contract;
      suffix = fmt::format("；执行模式={}；输入={}；预期产物={}；外部终态={}", prompt::display_form(c.execution_mode),
                           debug_text_list(c.input_kinds), debug_text_list(c.output_kinds),
                           c.external_completion ? "true" : "false");
    }
    const std::string description = role && role->description ? *role->description : "未提供简介";
    const std::string strengths =
        role && role->capabilities_summary ? *role->capabilities_summary : "按角色技能执行";
    lines.push_back(fmt::format("- {}：{}；擅长：{}{}", id, description, strengths, suffix));
  }
  return lines;
}

std::string append_mcp_usage_guidance_to_system(const AppHandle& app, std::string_view role_id,
                                                std::string_view system) {
  const auto role = get_role_def(app, role_id);
  if (!role || !role->mcp_server_ids) return std::string(system);
  return hook::append_usage_guidance_after_system(system, *role->mcp_server_ids);
}

}  // namespace kyv::role_config
