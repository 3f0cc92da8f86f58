#include "role_config/tool_whitelist.h"

#include <fmt/format.h>

#include <unordered_set>

#include "core/log.h"
#include "core/utf8.h"
#include "tools_config/tool_ids.h"

namespace kyv::role_config {
namespace {

constexpr std::string_view kWasmPluginPrefix = "wasm_plugin__";

bool allowed_id(std::span<const std::string_view> allowed, std::string_view id) {
  return id.starts_with(kWasmPluginPrefix) || tools_config::contains_tool_id(allowed, id);
}

// The surviving ids in order; `on_unknown` is called for every other
// non-blank id.
template <class OnUnknown>
std::vector<std::string> clean(const std::vector<std::string>& ids, std::span<const std::string_view> allowed,
                               OnUnknown&& on_unknown) {
  std::vector<std::string> kept;
  std::unordered_set<std::string_view> seen;
  for (const std::string& raw : ids) {
    const std::string_view id = utf8::trim(raw);
    if (id.empty()) continue;
    if (!allowed_id(allowed, id)) {
      on_unknown(id);
      continue;
    }
    if (seen.insert(id).second) kept.emplace_back(id);
  }
  return kept;
}

ToolIdList normalize_on_load(const ToolIdList& ids, std::span<const std::string_view> allowed,
                             std::string_view source, std::string_view kind, std::string_view emptied_line) {
  if (!ids) return std::nullopt;
  if (ids->empty()) return std::vector<std::string>{};
  auto kept = clean(*ids, allowed, [&](std::string_view id) {
    log::raw(fmt::format("[role_config] warning: 未知 {} 工具 id '{}'，已丢弃 ({})", kind, id, source));
  });
  if (kept.empty()) {
    log::raw(fmt::format(fmt::runtime(emptied_line), source));
    return std::nullopt;
  }
  return kept;
}

}  // namespace

std::span<const std::string_view> rag_whitelist() { return tools_config::RAG_SELECTABLE_TOOL_IDS; }
std::span<const std::string_view> plan_step_whitelist() { return tools_config::PLAN_STEP_LIST_TOOL_IDS; }

RoleToolWhitelist get_role_tool_whitelist() {
  RoleToolWhitelist out;
  for (std::string_view id : rag_whitelist()) out.rag_tool_ids.emplace_back(id);
  for (std::string_view id : plan_step_whitelist()) out.plan_step_tool_ids.emplace_back(id);
  return out;
}

ToolIdList normalize_tool_ids_rag(const ToolIdList& ids, std::string_view source) {
  return normalize_on_load(ids, rag_whitelist(), source, "rag",
                           "[role_config] warning: 角色 RAG 工具列表经校验后为空，按配置损坏 fallback 处理 ({})");
}

ToolIdList normalize_tool_ids_plan_step(const ToolIdList& ids, std::string_view source) {
  return normalize_on_load(ids, plan_step_whitelist(), source, "plan_step",
                           "[role_config] warning: 角色工具列表经校验后为空，按配置损坏 fallback 处理 ({})");
}

ToolIdList normalize_tool_ids_with_warnings(const ToolIdList& ids, std::span<const std::string_view> allowed,
                                            std::string_view role_id, std::string_view field_label,
                                            std::vector<std::string>& warnings) {
  if (!ids) return std::nullopt;
  auto kept = clean(*ids, allowed, [&](std::string_view id) {
    warnings.push_back(fmt::format("角色 '{}' {} 中未知工具 id '{}'，已丢弃", role_id, field_label, id));
  });
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace kyv::role_config
