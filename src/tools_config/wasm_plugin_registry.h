// The process-wide registry of tools that WebAssembly plug-ins provide, keyed
// by tool name ("wasm_plugin__{plugin}__{module}").
//
// A minimal registry: the plug-in host registers and removes tools, the tool
// catalogue lists them and looks them up by name. One lock guards the map and
// is held only while a call copies out of it or changes it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kyv::wasm_plugin_registry {

// What a registered tool says about itself.
struct ToolDescriptor {
  std::string name;
  std::string title;  // shown as the tool's display name
  std::string description;
  std::string category;
};

// A registered tool. Running it belongs to the plug-in host; the catalogue
// only reads its descriptor.
class Tool {
 public:
  virtual ~Tool() = default;
  virtual ToolDescriptor descriptor() const = 0;
};

// One listing row of a registered tool.
struct ToolConfigRow {
  std::string id;            // the registry key
  std::string display_name;  // the descriptor's title
  std::string description;   // the descriptor's description

  bool operator==(const ToolConfigRow&) const = default;
};

// Registers `tool` under `name`, replacing a tool registered under it before.
void register_tool(std::string name, std::shared_ptr<const Tool> tool);

// Removes the tool registered under `name`; true when there was one.
bool unregister_tool(std::string_view name);

// The tool registered under exactly `name`, or null.
std::shared_ptr<const Tool> lookup(std::string_view name);

// One row per registered tool, in ascending byte order of the id.
std::vector<ToolConfigRow> list_wasm_plugin_tool_config_rows();

}  // namespace kyv::wasm_plugin_registry
