#include "tools_config/selection.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/env.h"
#include "core/utf8.h"
#include "tools_config/catalogue.h"
#include "tools_config/listing.h"
#include "tools_config/plugin_tools.h"
#include "tools_config/runnable.h"
#include "tools_config/surface_meta.h"
#include "tools_config/tool_ids.h"

namespace kyv::tools_config {
namespace {

constexpr std::array<std::string_view, 1> kEditToolIds = {"Fe"};
// The file tools a turn may switch on; moving and deleting stay off.
constexpr std::array<std::string_view, 4> kFileToolIds = {"Fl", "Fr", "Fw", "Fk"};

ai_client::ToolDefinition definition_of(const ToolEntry& entry) {
  return ai_client::make_tool(entry.name, entry.description, entry.parameters);
}

template <class Keep>
ToolDefinitions catalogue_where(Keep keep) {
  ToolDefinitions tools;
  for (const ToolEntry& entry : catalogue_entries())
    if (keep(entry.id)) tools.push_back(definition_of(entry));
  return tools;
}

template <class Names>
ToolDefinitions plan_step_tools_by_names(const Names& names) {
  ToolDefinitions tools;
  for (std::string_view raw : names) {
    const std::string_view name = utf8::trim(raw);
    if (name.empty()) continue;
    if (auto tool = make_plan_step_tool_by_name(name)) {
      tools.push_back(std::move(*tool));
    } else if (is_wasm_plugin_tool_name(name)) {
      if (auto plugin = make_wasm_plugin_tool(name)) tools.push_back(std::move(*plugin));
    }
  }
  return tools;
}

// A listing row takes part in the capability groups when a role may select it
// and it is not a tool the system adds by itself.
bool joins_capability_group(const ToolConfigOut& row) {
  return contains_tool_id(RAG_SELECTABLE_TOOL_IDS, row.id) && row.toolKind != "system";
}

std::string capability_group_key(const ToolConfigOut& row) {
  return fmt::format("{}:{}:{}", row.capabilityDomain, row.capabilityId, row.toolKind);
}

// The selectable ids in their list's order that `selected` holds, each once.
std::vector<std::string> in_selectable_order(const std::vector<std::string_view>& selected) {
  std::vector<std::string> ids;
  for (std::string_view id : RAG_SELECTABLE_TOOL_IDS)
    if (std::find(selected.begin(), selected.end(), id) != selected.end()) ids.emplace_back(id);
  return ids;
}

PlanStepToolEntry step_context_row() {
  PlanStepToolEntry row;
  row.id = "Px";
  row.name = "Px";
  row.description =
      "当前计划步上下文内：只传 stepIndex（无前序 planId），只读已完成前序步输出的"
      "截断预览；全文/任意计划请用 Po（planId+stepIndex）或 Ps。";
  row.extra = false;
  row.capabilityDomain = "orchestration";
  row.capabilityId = "step_context";
  row.toolKind = "system";
  row.displayNameZh = "读取前序步骤";
  row.displaySummaryZh = "计划执行时系统自动附加，用来读取前序步骤输出。";
  row.contexts = {"plan_step"};
  row.systemAdded = true;
  return row;
}

}  // namespace

ToolDefinitions get_runtime_tools(bool enable_edit_tool, bool enable_file_tools) {
  return only_runnable_tools(catalogue_where([&](std::string_view id) {
    return contains_tool_id(RUNTIME_BASE_TOOL_IDS, id) ||
           (enable_edit_tool && contains_tool_id(kEditToolIds, id)) ||
           (enable_file_tools && contains_tool_id(kFileToolIds, id));
  }));
}

ToolDefinitions get_rag_tools_by_ids(std::span<const std::string> ids) {
  ToolDefinitions tools;
  for (const std::string& raw : ids) {
    const std::string_view id = utf8::trim(raw);
    if (id.empty()) continue;
    if (contains_tool_id(RAG_SELECTABLE_TOOL_IDS, id)) {
      if (const ToolEntry* entry = find_catalogue_entry(id)) tools.push_back(definition_of(*entry));
    } else if (is_wasm_plugin_tool_name(id)) {
      if (auto plugin = make_wasm_plugin_tool(id)) tools.push_back(std::move(*plugin));
    }
  }
  return only_runnable_tools(std::move(tools));
}

ToolDefinitions get_tools_for_governance() {
  return only_runnable_tools(catalogue_where(
      [](std::string_view id) { return contains_tool_id(GOVERNANCE_TOOL_IDS, id); }));
}

std::optional<ai_client::ToolDefinition> make_plan_step_tool_by_name(std::string_view name) {
  if (const ToolEntry* entry = find_catalogue_entry(name)) return definition_of(*entry);
  return std::nullopt;
}

ToolDefinitions get_plan_step_tools_by_names(std::span<const std::string> names) {
  return only_runnable_tools(plan_step_tools_by_names(names));
}

ToolDefinitions get_tools_for_researcher_plan_step_only() {
  return only_runnable_tools(plan_step_tools_by_names(RESEARCHER_PLAN_STEP_TOOL_IDS));
}

void to_json(Json& out, const PlanStepToolEntry& row) {
  out = Json::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["description"] = row.description;
  out["extra"] = row.extra;
  write_surface_fields(out, row);
  out["systemAdded"] = row.systemAdded;
}

std::vector<PlanStepToolEntry> get_plan_step_tools_list() {
  std::vector<PlanStepToolEntry> rows;
  rows.reserve(PLAN_STEP_LIST_TOOL_IDS.size() + 1);
  for (std::string_view id : PLAN_STEP_LIST_TOOL_IDS) {
    // Only the two texts are shown, so read them from the entry rather than
    // copying its schema into a definition.
    const ToolEntry* entry = find_catalogue_entry(id);
    if (!entry) continue;
    PlanStepToolEntry& row = rows.emplace_back();
    row.id = std::string(id);
    row.name = entry->name;
    row.description = entry->description;
    row.extra = !contains_tool_id(RESEARCHER_PLAN_STEP_TOOL_IDS, id);
    // Taken without a category: the list shows the id's own metadata only.
    copy_surface_meta(row, tool_surface_meta(id, ""));
    row.contexts = get_tool_contexts(id);
  }
  rows.push_back(step_context_row());
  return rows;
}

std::vector<std::string> rag_tool_ids_for_capability_ids(
    std::span<const std::string> capability_ids) {
  std::vector<std::string> wanted;
  for (const std::string& id : capability_ids)
    wanted.push_back(id == "user_confirmation" ? std::string("interaction_bus") : id);

  // A capability id names every group with that id, whatever its domain or
  // kind, so a row is selected exactly when its own capability id is wanted.
  const std::vector<ToolConfigOut> rows = get_tools_config();
  std::vector<std::string_view> selected;
  for (const ToolConfigOut& row : rows)
    if (joins_capability_group(row) &&
        std::find(wanted.begin(), wanted.end(), row.capabilityId) != wanted.end())
      selected.push_back(row.id);
  return in_selectable_order(selected);
}

std::vector<std::string> expand_rag_tool_ids_to_full_capability_groups(
    std::span<const std::string> tool_ids) {
  const std::vector<ToolConfigOut> rows = get_tools_config();
  std::map<std::string, std::vector<std::string_view>> groups;  // key -> members
  std::map<std::string_view, std::string> group_of;              // member -> key
  for (const ToolConfigOut& row : rows) {
    if (!joins_capability_group(row)) continue;
    std::string key = capability_group_key(row);
    groups[key].push_back(row.id);
    group_of.emplace(row.id, std::move(key));
  }

  std::vector<std::string_view> selected;
  for (const std::string& id : tool_ids) {
    auto member = group_of.find(id);
    if (member == group_of.end()) continue;
    const std::vector<std::string_view>& group = groups.at(member->second);
    selected.insert(selected.end(), group.begin(), group.end());
  }
  return in_selectable_order(selected);
}

RoleToolsContextReading role_tools_context_from_inspect_str(std::string_view context_kind,
                                                            std::optional<bool> enable_edit_tool,
                                                            std::optional<bool> enable_file_tools) {
  namespace ctx = role_tools_context;
  const std::string_view kind = utf8::trim(context_kind);
  const ctx::RagChat rag_chat{enable_edit_tool.value_or(false), enable_file_tools.value_or(true)};
  if (kind == "rag_chat") return {rag_chat, std::nullopt};
  if (kind == "plan_step") return {ctx::PlanStep{}, std::nullopt};
  if (kind == "direct_chat")
    return {ctx::DirectChat{enable_edit_tool.value_or(true), enable_file_tools.value_or(true)},
            std::nullopt};
  if (kind == "governance_entry") return {ctx::GovernanceEntry{}, std::nullopt};
  return {rag_chat, fmt::format("未知 context_kind '{}'，按 rag_chat 处理", kind)};
}

bool tool_schema_compress_enabled() {
  const std::optional<std::string> value = env::get("KYV_TOOL_SCHEMA_COMPRESS");
  if (!value || !utf8::is_valid(*value)) return true;
  const std::string_view trimmed = utf8::trim(*value);
  return trimmed != "0" && trimmed != "off" && trimmed != "none";
}

ToolDefinitions maybe_compress_tool_schemas(ToolDefinitions tools) {
  if (!tool_schema_compress_enabled()) return tools;
  for (ai_client::ToolDefinition& tool : tools) strip_json_descriptions(tool.function.parameters);
  return tools;
}

void strip_json_descriptions(SortedJson& value) {
  if (value.is_object()) {
    value.erase("description");
    for (SortedJson& member : value) strip_json_descriptions(member);
  } else if (value.is_array()) {
    for (SortedJson& element : value) strip_json_descriptions(element);
  }
}

ToolDefinitions withhold_owner_only_tools(ToolDefinitions tools) {
  std::erase_if(tools, [](const ai_client::ToolDefinition& tool) {
    return contains_tool_id(OWNER_ONLY_TOOL_IDS, tool.function.name);
  });
  return tools;
}

}  // namespace kyv::tools_config
