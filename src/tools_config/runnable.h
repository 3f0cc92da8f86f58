// Whether a tool can run now: the one question every place that offers tools
// to the model asks before a definition goes out (turn rounds, plan steps,
// governance runs, the skills section's tool lines, role previews).
//
// The answer belongs to the tool executor, which sits above this module: it
// knows which short codes have an arm and which registry, plug-in and MCP tools
// exist at this moment. It installs its check at start-up; arms registered
// later are seen by the next question without any change here. Until a check
// is installed (a test of this module alone) every name counts as runnable.
#pragma once

#include <functional>
#include <string_view>

#include "tools_config/selection.h"

namespace kyv::tools_config {

using RunnableToolCheck = std::function<bool(std::string_view tool_name)>;

// Installs (or, with an empty function, removes) the check.
void install_runnable_tool_check(RunnableToolCheck check);

// True when a call of `tool_name`, as offered, would run.
bool tool_can_run(std::string_view tool_name);

// `tools` without the definitions that cannot run now, order kept.
ToolDefinitions only_runnable_tools(ToolDefinitions tools);

}  // namespace kyv::tools_config
