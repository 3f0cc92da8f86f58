// The process-wide registry of tools that WebAssembly plug-ins provide, keyed
// by tool name ("wasm_plugin__{plugin}__{module}").
//
// A minimal registry: the plug-in host registers and removes tools, the tool
// catalogue lists them and looks them up by name, the agent runs them. The
// entries are ordinary agent tools, so the catalogue reads the same descriptor
// the runtime invokes by. One lock guards the map and is held only while a
// call copies out of it or changes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tool_runtime_core/tool.h"

namespace kyv::wasm_plugin_registry {

// One listing row of a registered tool.
struct ToolConfigRow {
  std::string id;            // the registry key
  std::string display_name;  // the descriptor's title
  std::string description;   // the descriptor's description

  bool operator==(const ToolConfigRow&) const = default;
};

// Registers `tool` under `name`, replacing a tool registered under it before.
void register_tool(std::string name, std::shared_ptr<const tool_runtime_core::Tool> tool);

// Removes the tool registered under `name`; true when there was one.
bool unregister_tool(std::string_view name);

// The tool registered under exactly `name`, or null.
std::shared_ptr<const tool_runtime_core::Tool> lookup(std::string_view name);

// One row per registered tool, in ascending byte order of the id.
std::vector<ToolConfigRow> list_wasm_plugin_tool_config_rows();

}  // namespace kyv::wasm_plugin_registry
