// Display metadata of tool ids: the capability group a tool belongs to, its
// Chinese name and summary for the interface, and the contexts (assistant
// turn, plan step, governance run) in which it is offered.
//
// Pure functions over constant tables; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kyv::tools_config {

// Names of registered plug-in tools begin with this (13 bytes).
inline constexpr std::string_view WASM_PLUGIN_TOOL_PREFIX = "wasm_plugin__";

// True when `name` names a plug-in tool: its first 13 bytes are exactly the
// prefix (the bare prefix counts; case-sensitive). The one test every caller
// uses, so the listing, the selections and delegation agree.
constexpr bool is_wasm_plugin_tool_name(std::string_view name) {
  return name.starts_with(WASM_PLUGIN_TOOL_PREFIX);
}

// The five display texts of a tool id; each points at constant text.
struct ToolSurfaceMeta {
  std::string_view capabilityDomain;  // "information", "memory", ..., "plugin"
  std::string_view capabilityId;      // capability group, "specialized_misc" when unknown
  std::string_view toolKind;          // "entry", "baseline", "specialized", "wasm"
  std::string_view displayNameZh;
  std::string_view displaySummaryZh;  // empty for unknown ids

  bool operator==(const ToolSurfaceMeta&) const = default;
};

// The metadata of `id`: the plug-in row for plug-in tool names, the id's own
// row for the 74 known ids, else a fallback row whose domain follows
// `category` ("plan", "memory", "user_input", "governance", "information";
// anything else is "workspace"). Ids are compared whole and case-sensitively.
ToolSurfaceMeta tool_surface_meta(std::string_view id, std::string_view category);

// The contexts in which `id` is offered, each at most once and in the order
// "rag_chat", "plan_step", "governance". Unknown ids get none.
std::vector<std::string> get_tool_contexts(std::string_view id);

// The display texts and contexts of a listed tool row; the tool listing and
// the plan-step list carry them under the same names.
struct ToolSurfaceFields {
  std::string capabilityDomain;
  std::string capabilityId;
  std::string toolKind;
  std::string displayNameZh;
  std::string displaySummaryZh;
  std::vector<std::string> contexts;

  bool operator==(const ToolSurfaceFields&) const = default;
};

// Copies the five display texts into a listed tool row.
inline void copy_surface_meta(ToolSurfaceFields& row, const ToolSurfaceMeta& meta) {
  row.capabilityDomain = std::string(meta.capabilityDomain);
  row.capabilityId = std::string(meta.capabilityId);
  row.toolKind = std::string(meta.toolKind);
  row.displayNameZh = std::string(meta.displayNameZh);
  row.displaySummaryZh = std::string(meta.displaySummaryZh);
}

// Writes a listed row's display texts and contexts, in the order both lists
// show them.
template <class J>
void write_surface_fields(J& out, const ToolSurfaceFields& row) {
  out["capabilityDomain"] = row.capabilityDomain;
  out["capabilityId"] = row.capabilityId;
  out["toolKind"] = row.toolKind;
  out["displayNameZh"] = row.displayNameZh;
  out["displaySummaryZh"] = row.displaySummaryZh;
  out["contexts"] = row.contexts;
}

}  // namespace kyv::tools_config
