// Tool-call events of a plan step's run trace.
//
// The run trace is not part of this build yet: the appends do nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "doc_store/app_db.h"

namespace kyv::agent::runtime_events {

void append_tool_call_requested(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, Json args_shape);

void append_tool_policy_decided(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, std::string_view policy, std::string_view decision,
                                std::optional<std::string_view> reason);

void append_tool_call_completed(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, std::string_view status, std::uint64_t result_chars);

}  // namespace kyv::agent::runtime_events
