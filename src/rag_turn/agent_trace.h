// What the agent is doing, told to the windows ("agent-trace") and to the run
// trace (the shape of every requested tool call).
#pragma once

#include <optional>
#include <string_view>

#include "core/json.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

inline constexpr const char* kAgentTraceEvent = "agent-trace";
inline constexpr size_t kAgentTraceDetailMaxChars = 220;

// The "agent-trace" payload, keys in byte order: "detail" (trimmed; null when
// blank; cut to 220 characters plus "…"), "kind", "label", "requestId",
// "status" (these four as passed).
Json agent_trace_payload(std::string_view request_id, std::string_view kind, std::string_view label,
                         std::optional<std::string_view> detail, std::string_view status);

// Broadcasts one step; nothing for a blank request id or label.
void emit_agent_trace(const doc_store::AppHandle& app, std::string_view request_id, std::string_view kind,
                      std::string_view label, std::optional<std::string_view> detail, std::string_view status);

// {"jsonObject", "keys" (an object's member names in byte order, else empty),
// "tool"}: the arguments' shape, never their values.
Json tool_call_args_shape_for_trace(std::string_view tool_name, const Json& arguments);

// Records "tool_call_requested" with the call's argument shape.
void rag_trace_tool_requested(const doc_store::AppHandle& app, std::string_view request_id,
                              std::optional<std::string_view> session_id, std::string_view tool_call_id,
                              std::string_view tool_name, const Json& arguments);

}  // namespace kyv::vector_store
