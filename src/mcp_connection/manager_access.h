// Direct access to the manager's maps and locks for the module's own parts
// (launch, stop, transports) and its tests. Not for other modules.
#pragma once

#include "mcp_connection/manager.h"

namespace kyv::mcp_connection {

struct ManagerAccess {
  static RwLock& connections_mu(McpConnectionManager& m) { return m.connections_mu_; }
  static auto& connections(McpConnectionManager& m) { return m.connections_; }
  static std::mutex& processes_mu(McpConnectionManager& m) { return m.processes_mu_; }
  static auto& processes(McpConnectionManager& m) { return m.processes_; }
  static std::mutex& transports_mu(McpConnectionManager& m) { return m.transports_mu_; }
  static auto& transports(McpConnectionManager& m) { return m.transports_; }
  static RwLock& tool_cache_mu(McpConnectionManager& m) { return m.tool_cache_mu_; }
  static auto& tool_cache(McpConnectionManager& m) { return m.tool_cache_; }
  static RwLock& stderr_buffers_mu(McpConnectionManager& m) { return m.stderr_buffers_mu_; }
  static auto& stderr_buffers(McpConnectionManager& m) { return m.stderr_buffers_; }
};

}  // namespace kyv::mcp_connection
