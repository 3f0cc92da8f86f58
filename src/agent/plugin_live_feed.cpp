#include "agent/plugin_live_feed.h"

namespace kyv::plugin_live_feed {

tool_runtime_core::ToolOutcome invoke_tool_maybe_wrapped(const doc_store::AppHandle&,
                                                         const tool_runtime_core::Tool& tool,
                                                         const tool_runtime_core::ToolInvocationContext& context,
                                                         const Json& arguments) {
  return tool.invoke(context, arguments);
}

}  // namespace kyv::plugin_live_feed
