// Where the metrics record of one recorded tool call goes: a plan step's (or
// a delegated step's) worklog as a "tool_call_metrics" line, one standard
// error line for a chat request, nowhere for a test session.
#pragma once

#include "doc_store/app_db.h"
#include "tool_runtime_core/context.h"
#include "tool_runtime_core/session.h"

namespace kyv::tool_runtime::worklog_bridge {

void write_metrics(const doc_store::AppHandle& app, const tool_runtime_core::ToolRunScope& scope,
                   const tool_runtime_core::ToolCallRecord& record, const tool_runtime_core::SessionTotals& totals);

}  // namespace kyv::tool_runtime::worklog_bridge
