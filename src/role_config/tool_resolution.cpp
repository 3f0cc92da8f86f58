#include "role_config/tool_resolution.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/log.h"
#include "role_config/eligibility.h"
#include "role_config/hooks.h"
#include "role_config/lookup.h"
#include "tools_config/catalogue.h"
#include "tools_config/runnable.h"

namespace kyv::role_config {
namespace {

bool named(const ai_client::ToolDefinition& tool, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), tool.function.name) != names.end();
}

// The first "Pf" becomes the plan tool in its step-DSL form.
void replace_plan_tool(const AppHandle& app, ToolDefinitions& tools) {
  auto pf = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.function.name == "Pf"; });
  if (pf == tools.end()) return;
  const auto assignable = plan_step_assignable_role_ids(app);
  *pf = tools_config::make_pf_tool_with_steps_format(assignable, tools_config::PfStepsFormat::Dsl);
}

ToolDefinitions rag_base(const std::optional<RoleDef>& role, bool edit, bool files) {
  if (!role) return tools_config::get_runtime_tools(false, false);
  if (role->tool_ids_rag) {
    ToolDefinitions tools = tools_config::get_rag_tools_by_ids(*role->tool_ids_rag);
    std::erase_if(tools, [&](const auto& t) {
      return named(t, {"Fm", "Fd"}) || (!edit && named(t, {"Fe"})) || (!files && named(t, {"Fl", "Fr", "Fw", "Fk"}));
    });
    return tools;
  }
  if (role->builtin) {
    if (role->id == "governance") return tools_config::get_tools_for_governance();
    return tools_config::get_runtime_tools(edit, files);
  }
  log::raw(fmt::format("[role_config] warning: 自定义角色 '{}' 未配置 tool_ids_rag，返回空工具集", role->id));
  return {};
}

ToolDefinitions plan_step_tools(const AppHandle& app, const std::optional<std::string>& role_id) {
  const std::string requested = role_id.value_or("researcher");
  const auto role = get_role_def(app, requested);
  ToolDefinitions tools;
  if (role && role->tool_ids_plan_step) {
    tools = tools_config::get_plan_step_tools_by_names(*role->tool_ids_plan_step);
  } else if (role && role->builtin && role->id == "governance") {
    tools = tools_config::get_tools_for_governance();
  } else {
    tools = tools_config::get_tools_for_researcher_plan_step_only();
  }
  replace_plan_tool(app, tools);
  // Offered only when a call of it can run (it has an arm).
  if (tools_config::tool_can_run("Px")) tools.push_back(tools_config::make_px_tool());
  if (requested != "assistant") {
    const auto& own = role && role->tool_ids_plan_step ? *role->tool_ids_plan_step : std::vector<std::string>{};
    std::erase_if(tools, [&](const auto& t) {
      return named(t, {"Io", "Im", "Iv", "If"}) && std::find(own.begin(), own.end(), t.function.name) == own.end();
    });
  }
  return tools;
}

ToolDefinitions direct_chat_tools(const AppHandle& app, const std::optional<std::string>& role_id, bool edit,
                                  bool files) {
  const std::string requested = role_id.value_or("researcher");
  if (requested == "governance") return tools_config::get_tools_for_governance();
  return resolve_rag_role_tools(app, requested, edit, files);
}

}  // namespace

ToolDefinitions resolve_rag_role_tools(const AppHandle& app, const std::optional<std::string>& role_id,
                                       bool enable_edit_tool, bool enable_file_tools) {
  const std::string requested = role_id.value_or("assistant");
  ToolDefinitions tools = rag_base(get_role_def(app, requested), enable_edit_tool, enable_file_tools);
  replace_plan_tool(app, tools);
  if (requested == "agent_builder") {
    for (auto& tool : hook::get_agent_builder_exclusive_tools()) tools.push_back(std::move(tool));
  }
  return tools;
}

ToolDefinitions resolve_role_tools(const AppHandle& app, const std::optional<std::string>& role_id,
                                   const RoleToolsContext& context) {
  namespace ctx = tools_config::role_tools_context;
  ToolDefinitions tools;
  if (const auto* rag = std::get_if<ctx::RagChat>(&context)) {
    tools = resolve_rag_role_tools(app, role_id, rag->enable_edit_tool, rag->enable_file_tools);
  } else if (const auto* direct = std::get_if<ctx::DirectChat>(&context)) {
    tools = direct_chat_tools(app, role_id, direct->enable_edit_tool, direct->enable_file_tools);
  } else if (std::holds_alternative<ctx::GovernanceEntry>(context)) {
    tools = direct_chat_tools(app, role_id, true, true);
  } else {
    tools = plan_step_tools(app, role_id);
  }
  return tools_config::maybe_compress_tool_schemas(std::move(tools));
}

}  // namespace kyv::role_config
