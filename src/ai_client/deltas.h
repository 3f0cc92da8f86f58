// Reading the chat-completions wire format one piece at a time: the texts of
// a chunk, native tool-call fragments and their assembly, argument repair and
// finish reasons. Pure functions, except the diagnostic lines of the
// argument normaliser and of a dropped tool-call fragment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "tool_runtime_core/api_tool_call.h"

namespace kyv::ai_client {

struct StreamDeltaParts {
  std::string content;
  std::string reasoning;
};

// One element of a streamed delta's "tool_calls".
struct ToolCallDelta {
  uint32_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> name;       // function.name fragment
  std::optional<std::string> arguments;  // function.arguments fragment
  bool has_function = false;
};

// {"function": {"arguments", "name"}, "id", "type"}
Json api_tool_call_to_json(const ApiToolCall& call);

struct StreamToolCallAccumulator {
  std::string name;
  std::string arguments;
  std::optional<std::string> id;
};

enum class CompletionFinishReason { Stop, Length, ToolCalls, ContentFilter, FunctionCall };

// Texts of a message content: a string, or the "text" strings of a part list
// joined; none for anything else or an empty join.
std::optional<std::string> json_message_content_to_string(const Json* content);

StreamDeltaParts extract_stream_delta_parts(const Json& chunk);
std::vector<ToolCallDelta> parse_delta_tool_calls_json(const Json& chunk);
bool delta_role_is_assistant_json(const Json& chunk);
// The widest jump past the accumulated calls that a fragment's index may make.
inline constexpr std::size_t kMaxToolCallIndexGap = 1024;
// Fragments in order onto the slot of their index; the list grows as needed.
// A fragment whose index lies more than kMaxToolCallIndexGap past the end of
// the list is dropped (logged).
void append_stream_tool_call_chunks(std::vector<StreamToolCallAccumulator>& slots,
                                    const std::vector<ToolCallDelta>& deltas);
Result<std::vector<ApiToolCall>> finalize_stream_tool_calls(std::vector<StreamToolCallAccumulator> slots);
Result<std::vector<ApiToolCall>> normalize_api_tool_calls(std::vector<ApiToolCall> calls);
// The argument text as one compact JSON object (keys sorted): blank gives
// "{}", a doubly wrapped call is unwrapped, a non-object is kept under "_raw".
Result<std::string> normalize_tool_call_arguments_for_dispatch(std::string_view tool_name, std::string arguments);
std::string extract_json_object_slice(std::string_view text);
std::optional<CompletionFinishReason> parse_finish_reason_json(const Json& choice);
std::optional<std::string_view> finish_reason_meta_label(std::optional<CompletionFinishReason> reason);
// The label in log lines: the wire word, or "none".
std::string_view finish_reason_log_name(std::optional<CompletionFinishReason> reason);

// Models sometimes wrap a call's arguments once more: {"name": tool,
// "arguments": {...}} or {"arguments": "{...}"}. The inner object, if so.
std::optional<SortedJson> unwrap_double_function_call(std::string_view tool_name, const SortedJson& value);

}  // namespace kyv::ai_client
