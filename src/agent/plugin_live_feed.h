// Running a plug-in or registry tool inside its live feed.
//
// Live feeds are not part of this build yet: the tool runs on its own, and no
// scene resolves to a feed path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime_core/tool.h"

namespace kyv::plugin_live_feed {

// The per-call context of the live-feed wrapping, built by the executor.
struct LiveFeedContext {
  std::string invocation_id;
  std::optional<std::string> feed_path_override;
  std::string request_id;
  std::string plan_id;
  std::string tool_label;
  std::optional<std::string> role;
  std::optional<std::string> session_id;
  std::uint32_t step_index = 0;
};

// "{request id}-{tool name with ':' as '_'}-{milliseconds since 1970}".
std::string make_invocation_id(std::string_view request_id, std::string_view tool_name);
std::string make_invocation_id(std::string_view request_id, std::string_view tool_name, std::int64_t now_ms);

// The feed path of the scene a call's arguments name; none in this build.
std::optional<std::string> resolve_feed_path_from_args(const SortedJson& arguments);

tool_runtime_core::ToolOutcome invoke_tool_maybe_wrapped(const doc_store::AppHandle& app,
                                                         const tool_runtime_core::Tool& tool,
                                                         const tool_runtime_core::ToolInvocationContext& context,
                                                         const Json& arguments);

// The executor's form, with the call's live-feed context.
tool_runtime_core::ToolOutcome invoke_tool_maybe_wrapped(const doc_store::AppHandle& app,
                                                         const tool_runtime_core::Tool& tool,
                                                         const LiveFeedContext& feed,
                                                         const tool_runtime_core::ToolInvocationContext& context,
                                                         const Json& arguments);

}  // namespace kyv::plugin_live_feed
