// The plan-step worklog as the turn runtime uses it.
//
// The worklog store is not part of this build yet: briefs name only the tool,
// and appends and finished-call records go to installed hook slots. Empty,
// appends fail with kWorklogUnavailableText and a finished call records
// nothing (its text comes back unchanged).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::worklog {

inline constexpr std::string_view kWorklogUnavailableText = "worklog is not available in this build";

// The brief of a call's arguments kept in the worklog: {"tool": name, ...}.
Json build_tool_call_detail(std::string_view tool_name, const Json& arguments);

// Appends one record to the worklog of a plan step.
Result<void> worklog_append(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                            std::string_view actor, std::string_view kind, std::optional<std::string> summary,
                            Json detail);

using WorklogAppendHook = std::function<Result<void>(const doc_store::AppHandle&, std::string_view plan_id,
                                                     std::uint32_t step_index, std::string_view actor,
                                                     std::string_view kind, const std::optional<std::string>& summary,
                                                     const Json& detail)>;
void set_worklog_append_hook(WorklogAppendHook hook);

// Records a finished tool call under `label` in the step's worklog and gives
// the result text back (a failed write does not change it).
std::string worklog_tool_call_done(const doc_store::AppHandle& app, std::string_view plan_id,
                                   std::uint32_t step_index, std::string_view label, std::string text);

using WorklogToolCallDoneHook =
    std::function<std::string(const doc_store::AppHandle&, std::string_view plan_id, std::uint32_t step_index,
                              std::string_view label, std::string text)>;
void set_worklog_tool_call_done_hook(WorklogToolCallDoneHook hook);

}  // namespace kyv::agent::worklog
