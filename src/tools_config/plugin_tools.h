// Tool definitions that are not catalogue entries and are built on demand:
// the tools that WebAssembly plug-ins register, and the handoff request `Hr`
// that a delegated role may use to pass its task on.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ai_client/make_tool.h"
#include "core/json.h"

namespace kyv::tools_config {

// The argument schema every plug-in tool shares: an object whose operation is
// named by `action` or `op` (the plug-in's skill text says which), plus a
// fixed set of optional common arguments. A new value on every call.
SortedJson wasm_plugin_tool_parameters();

// The definition of the registered plug-in tool `name` (looked up exactly),
// named after its descriptor; nothing when no tool is registered under it.
std::optional<ai_client::ToolDefinition> make_wasm_plugin_tool(std::string_view name);

// `Hr`, whose `targetRole` must be one of `role_ids` (taken as given: not
// trimmed, checked or de-duplicated; none gives an empty enum).
ai_client::ToolDefinition make_request_handoff_tool(std::span<const std::string> role_ids);

}  // namespace kyv::tools_config
