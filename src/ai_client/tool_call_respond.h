// The respond finaliser: a tool named "respond" whose only argument is the
// final answer, so that a model working with native tool calls has an
// explicit way to finish a turn.
//
// When the finaliser is on for a request, the tool rounds add the tool to the
// tool list they send and let `apply_respond_finalizer` decide whether the
// calls that come back amount to a final answer. Nothing here fails or logs:
// unreadable respond arguments only mean no final answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai_client/deltas.h"
#include "ai_client/make_tool.h"
#include "ai_client/respond_finalizer_env.h"
#include "core/json.h"

namespace kyv::tool_call_respond {

using ai_client::ApiToolCall;
using ai_client::respond_finalizer_enabled_from_env;
using ai_client::ToolDefinition;

inline constexpr std::string_view kRespondToolName = "respond";

// The decision about the tool calls of one answer.
struct RespondFinalizerOutcome {
  struct Final {
    std::string text;
    bool operator==(const Final&) const = default;
  };
  struct Calls {
    std::vector<ApiToolCall> calls;  // may be empty
    bool operator==(const Calls&) const = default;
  };
  std::variant<Final, Calls> value;

  bool operator==(const RespondFinalizerOutcome&) const = default;
};

// {"additionalProperties": false, "properties": {"message": {...}},
//  "required": ["message"], "type": "object"}
SortedJson respond_tool_parameters();
ToolDefinition make_respond_tool();

// Appends the respond tool when `enabled` and no tool named exactly "respond"
// is offered yet.
std::vector<ToolDefinition> inject_respond_tool_if_enabled(std::vector<ToolDefinition> tools, bool enabled);

// The non-empty string "message" of a JSON object text (nothing may follow
// the object but white space); returned byte for byte, not trimmed.
std::optional<std::string> extract_respond_message(std::string_view arguments);

// Off or no calls: the calls unchanged. One respond call alone: Final with its
// message, or no calls when it has none. Otherwise the other calls, in order;
// respond calls among them are dropped.
RespondFinalizerOutcome apply_respond_finalizer(std::vector<ApiToolCall> calls, bool enabled);

}  // namespace kyv::tool_call_respond
