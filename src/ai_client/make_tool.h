// Tool definitions offered to a model in a chat-completions request.
//
// A definition is a plain value: its name, description and argument schema
// arrive in the request exactly as they were given to `make_tool`. Selections
// and schema compression work on these values before the request is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace kyv::ai_client {

// The function part of a tool definition.
struct FunctionDefinition {
  std::string name;
  // Written also when empty: some endpoints reject a function without one.
  std::string description;
  // The argument schema; objects keep their keys in ascending byte order.
  SortedJson parameters;
  // Left out of the request while unset.
  std::optional<bool> strict;

  bool operator==(const FunctionDefinition&) const = default;
};

// One tool of a chat-completions request. Only function tools exist.
struct ToolDefinition {
  std::string type = "function";
  FunctionDefinition function;

  bool operator==(const ToolDefinition&) const = default;
};

// A new function tool with copies of both texts and the schema taken over
// unchanged; `strict` stays unset.
ToolDefinition make_tool(std::string_view name, std::string_view description,
                         SortedJson parameters);

// Request form: {"type": "function", "function": {"name", "description",
// "parameters"[, "strict"]}}; the schema keeps its own key order.
void to_json(Json& out, const ToolDefinition& tool);

}  // namespace kyv::ai_client
