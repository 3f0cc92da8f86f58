// Choosing the tool definitions one kind of run offers to the model: the
// default set of a turn, a role's ids, a governance run, a plan step, the
// plan-step list the interface shows, capability groups, and the schema
// compression applied before definitions reach the model.
//
// Selections read the process's one catalogue and copy only the entries they
// return. The selections a run offers to the model keep only tools that can
// run now (tools_config/runnable.h). Nothing here keeps state or reports an error: unknown, blank or
// disallowed ids are dropped silently.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_client/make_tool.h"
#include "core/json.h"
#include "tools_config/surface_meta.h"

namespace kyv::tools_config {

using ToolDefinitions = std::vector<ai_client::ToolDefinition>;

// The default set in catalogue order, plus `Fe` when `enable_edit_tool` and
// `Fl` `Fr` `Fw` `Fk` when `enable_file_tools` (never `Fm` or `Fd`).
ToolDefinitions get_runtime_tools(bool enable_edit_tool, bool enable_file_tools);

// A role's tools in the order asked: each id trimmed, blanks skipped, repeats
// kept. Only selectable catalogue ids and registered plug-in tools count.
ToolDefinitions get_rag_tools_by_ids(std::span<const std::string> ids);

// The tools of a governance run, in catalogue order.
ToolDefinitions get_tools_for_governance();

// The catalogue tool whose id is exactly `name` (not trimmed); any catalogue
// id is accepted, also those no fixed list holds.
std::optional<ai_client::ToolDefinition> make_plan_step_tool_by_name(std::string_view name);

// Plan-step tools in the order asked: each name trimmed, blanks skipped,
// repeats kept; catalogue ids first, else registered plug-in tools.
ToolDefinitions get_plan_step_tools_by_names(std::span<const std::string> names);

// The default plan-step tools, in their list's order.
ToolDefinitions get_tools_for_researcher_plan_step_only();

// One row of the plan-step tool list shown by the interface. Written as id,
// name, description, extra, the display fields, then systemAdded.
struct PlanStepToolEntry : ToolSurfaceFields {
  std::string id;
  std::string name;
  std::string description;
  bool extra = false;  // beyond the default plan-step tools
  bool systemAdded = false;  // the row of the tool plan execution adds by itself

  bool operator==(const PlanStepToolEntry&) const = default;
};

void to_json(Json& out, const PlanStepToolEntry& row);

// The tools a plan step may be given, in list order, then the fixed row of
// the predecessor-preview tool `Px` that every plan step gets.
std::vector<PlanStepToolEntry> get_plan_step_tools_list();

// Selectable tool ids of the capability groups named by `capability_ids`
// (compared exactly; "user_confirmation" means "interaction_bus"), in the
// order of the selectable list, each once.
std::vector<std::string> rag_tool_ids_for_capability_ids(std::span<const std::string> capability_ids);

// Every selectable id of each capability group that one of `tool_ids`
// (compared exactly) belongs to, in the order of the selectable list, each once.
std::vector<std::string> expand_rag_tool_ids_to_full_capability_groups(
    std::span<const std::string> tool_ids);

// The context in which a role's tools are inspected.
namespace role_tools_context {
struct PlanStep {
  bool operator==(const PlanStep&) const = default;
};
struct GovernanceEntry {
  bool operator==(const GovernanceEntry&) const = default;
};
struct DirectChat {
  bool enable_edit_tool = true;
  bool enable_file_tools = true;
  bool operator==(const DirectChat&) const = default;
};
struct RagChat {
  bool enable_edit_tool = false;
  bool enable_file_tools = true;
  bool operator==(const RagChat&) const = default;
};
}  // namespace role_tools_context

using RoleToolsContext =
    std::variant<role_tools_context::PlanStep, role_tools_context::GovernanceEntry,
                 role_tools_context::DirectChat, role_tools_context::RagChat>;

struct RoleToolsContextReading {
  RoleToolsContext context;
  std::optional<std::string> warning;  // set when the kind was not recognised
};

// Reads "plan_step", "governance_entry", "direct_chat" or "rag_chat" (trimmed,
// compared exactly); absent switches take the kind's defaults. Anything else
// is read as "rag_chat" with its defaults and a warning naming the kind.
RoleToolsContextReading role_tools_context_from_inspect_str(std::string_view context_kind,
                                                            std::optional<bool> enable_edit_tool,
                                                            std::optional<bool> enable_file_tools);

// KYV_TOOL_SCHEMA_COMPRESS: on unless its trimmed value is exactly "0", "off"
// or "none" (so "OFF", "false" and "" leave it on). Read at every call.
bool tool_schema_compress_enabled();

// When compression is on, strips the descriptions inside every definition's
// argument schema; the definitions' own descriptions stay. Order kept.
ToolDefinitions maybe_compress_tool_schemas(ToolDefinitions tools);

// Removes every object member named "description", at any depth (also a
// property of that name inside "properties").
void strip_json_descriptions(SortedJson& value);

// `tools` without the definitions named in OWNER_ONLY_TOOL_IDS (exact names),
// order kept. For every turn not driven by the owner at this desktop.
ToolDefinitions withhold_owner_only_tools(ToolDefinitions tools);

}  // namespace kyv::tools_config
