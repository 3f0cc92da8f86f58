// The plan-step worklog as the turn runtime uses it.
//
// The worklog store is not part of this build yet: briefs name only the tool,
// and appends go to an installed hook slot, failing with
// kWorklogUnavailableText while it is empty.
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

}  // namespace kyv::agent::worklog
