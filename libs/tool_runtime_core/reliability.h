// The argument gate: a native tool call is checked against the tools offered
// in its round and their JSON schemas before it is dispatched. What can be
// repaired safely (argument aliases of Fw, arrays and objects sent as text)
// is repaired; anything else is answered with a short corrective text for the
// model instead of running the tool. The gate never fails.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.h"

namespace kyv::tool_runtime_core {

// One function definition of the round's "tools" list as the gate reads it.
// Points into the caller's definitions, which outlive the call.
struct OfferedTool {
  std::string_view name;
  // The JSON-schema "parameters"; null when the definition has none.
  const SortedJson* parameters = nullptr;
};

enum class ToolCallRejection {
  UnknownTool,        // the name matches no offered tool
  MalformedToolCall,  // not a JSON object, or the "_raw" wrapper of a non-object
  InvalidArgs,        // a required field missing or empty, or a value of the wrong type
  EmptyArgsSuspect,   // {} although the schema requires fields
};

// "unknown_tool", "malformed_tool_call", "invalid_args", "empty_args_suspect".
std::string_view rejection_code(ToolCallRejection kind);

// The normalised argument object (members sorted by key), or why the call is
// refused.
std::expected<SortedJson, ToolCallRejection> validate_tool_call_arguments(std::string_view tool_name,
                                                                          std::string_view arguments,
                                                                          std::span<const OfferedTool> offered);

struct GatePassed {
  SortedJson arguments;
};
struct GateRejected {
  ToolCallRejection kind;
  std::string text;  // the tool result the model gets instead
};
using GateDecision = std::variant<GatePassed, GateRejected>;

GateDecision gate_tool_call(std::string_view tool_name, std::string_view arguments,
                            std::span<const OfferedTool> offered);

// When the object is not empty and lacks `canonical`, copies the value of the
// first alias present to it (the alias stays).
void promote_alias(SortedJson& arguments, std::string_view canonical, std::span<const std::string_view> aliases);

// JSON-schema type test; "integer" is a number not stored as floating point,
// an unknown type name matches everything.
bool value_matches_json_type(const SortedJson& value, std::string_view type);

// The corrective text for a rejected call; `allowed` are the offered names.
std::string tool_result_message(ToolCallRejection kind, std::string_view tool_name,
                                std::span<const std::string_view> allowed);

// The names joined with ", ".
std::string user_nudge_unknown_tools_summary(std::span<const std::string_view> names);

// The user-role reminder after the model wrote calls as text for tools it
// may not use.
std::string user_nudge_text_tool_calls_blocked(std::span<const std::string_view> called,
                                               std::span<const std::string_view> allowed);

}  // namespace kyv::tool_runtime_core
