// The tools a role brings from its tool servers (MCP): each server of the
// role's `mcpServerIds` is made sure to be connected and its tools are
// appended as "mcp__{server}__{tool}" definitions.
//
// `MCP_TOOL_SCHEMA_CACHE` keeps each server's built definitions with the
// fingerprint of its registry record: a connected server whose record is
// unchanged is not asked again within 300 seconds, and after a failed listing
// an entry of any age with the same fingerprint keeps its tools on offer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_client/make_tool.h"
#include "role_config/hooks.h"
#include "role_config/role_files.h"
#include "tools_config/selection.h"

namespace kyv::role_config {

struct CachedMcpToolSchema {
  std::string tool_name;  // as the server listed it
  ai_client::ToolDefinition definition;
};

inline constexpr std::chrono::seconds kMcpToolSchemaFreshFor{300};

// The record's compact JSON in its own key order.
std::string mcp_server_schema_fingerprint(const McpServerRecord& record);

// A copy of the cached tools of the server when the fingerprint matches and,
// with `require_fresh`, the entry is younger than 300 whole seconds.
std::optional<std::vector<CachedMcpToolSchema>> cached_mcp_tools(std::string_view server_id,
                                                                 std::string_view fingerprint, bool require_fresh);
void store_mcp_tools(std::string_view server_id, std::string fingerprint, std::vector<CachedMcpToolSchema> schemas);

// Blocking: runs on the caller's (task-pool) thread, one server after the
// other. The tools passed in stay first and in order. A tool whose name is
// already taken (passed in, or appended earlier in this call) or whose
// function name is not 1–64 of [A-Za-z0-9_-] is left out: endpoints refuse a
// whole request for one such name. Never fails; problems cost one server's
// tools and a line on standard error.
tools_config::ToolDefinitions inject_mcp_tools_for_role(const AppHandle& app, const std::optional<std::string>& role_id,
                                                       tools_config::ToolDefinitions tools);

// Test seams: the monotonic clock of the cache (empty: the steady clock) and
// emptying the cache.
void set_mcp_cache_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);
void clear_mcp_tool_schema_cache_for_tests();

}  // namespace kyv::role_config
