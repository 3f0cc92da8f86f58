// The built-in tool executor's entry points that the tool dispatcher calls.
//
// The executor itself is not part of this build yet: `run_tool` answers that
// the tool is not available, and `log_tool_return` logs nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime_core/tool.h"

namespace kyv::agent {

// Runs one built-in tool call by name. Failures are result texts as well.
// The tool may append to the two lists (sources and images of the run).
std::string run_tool(const doc_store::AppHandle& app, std::string_view tool_name, const Json& arguments,
                     const tool_runtime_core::ToolInvocationContext& context, std::vector<std::string>& sources,
                     std::vector<std::string>& images);

// What `run_tool` answers for a tool this build cannot run.
std::string tool_unavailable_text(std::string_view tool_name);

// Logs what a tool returned; no effect on the result.
void log_tool_return(std::string_view tool_name, std::string_view text);

}  // namespace kyv::agent
