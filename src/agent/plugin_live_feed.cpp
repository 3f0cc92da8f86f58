#include "agent/plugin_live_feed.h"

#include <chrono>

#include <fmt/format.h>

namespace kyv::plugin_live_feed {

std::string make_invocation_id(std::string_view request_id, std::string_view tool_name, std::int64_t now_ms) {
  std::string tool(tool_name);
  for (char& c : tool)
    if (c == ':') c = '_';
  return fmt::format("{}-{}-{}", request_id, tool, now_ms);
}

std::string make_invocation_id(std::string_view request_id, std::string_view tool_name) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return make_invocation_id(request_id, tool_name, now.count());
}

std::optional<std::string> resolve_feed_path_from_args(const SortedJson&) { return std::nullopt; }

tool_runtime_core::ToolOutcome invoke_tool_maybe_wrapped(const doc_store::AppHandle&,
                                                         const tool_runtime_core::Tool& tool,
                                                         const tool_runtime_core::ToolInvocationContext& context,
                                                         const Json& arguments) {
  return tool.invoke(context, arguments);
}

tool_runtime_core::ToolOutcome invoke_tool_maybe_wrapped(const doc_store::AppHandle& app,
                                                         const tool_runtime_core::Tool& tool, const LiveFeedContext&,
                                                         const tool_runtime_core::ToolInvocationContext& context,
                                                         const Json& arguments) {
  return invoke_tool_maybe_wrapped(app, tool, context, arguments);
}

}  // namespace kyv::plugin_live_feed
