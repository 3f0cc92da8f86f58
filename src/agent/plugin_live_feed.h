// Running a plug-in tool inside its live feed.
//
// Live feeds are not part of this build yet: the tool runs on its own.
#pragma once

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime_core/tool.h"

namespace kyv::plugin_live_feed {

tool_runtime_core::ToolOutcome invoke_tool_maybe_wrapped(const doc_store::AppHandle& app,
                                                         const tool_runtime_core::Tool& tool,
                                                         const tool_runtime_core::ToolInvocationContext& context,
                                                         const Json& arguments);

}  // namespace kyv::plugin_live_feed
