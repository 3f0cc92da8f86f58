#include "agent/tool_executor.h"

#include <fmt/format.h>

namespace kyv::agent {

std::string tool_unavailable_text(std::string_view tool_name) {
  return fmt::format("（tool {} is not available in this build）", tool_name);
}

std::string run_tool(const doc_store::AppHandle&, std::string_view tool_name, const Json&,
                     const tool_runtime_core::ToolInvocationContext&, std::vector<std::string>&,
                     std::vector<std::string>&) {
  return tool_unavailable_text(tool_name);
}

void log_tool_return(std::string_view, std::string_view) {}

}  // namespace kyv::agent
