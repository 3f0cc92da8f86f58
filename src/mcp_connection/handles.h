// The transport handles a start creates, and the owner of a running child.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "mcp_connection/manager.h"

namespace kyv::mcp_connection {

// The child process of a running standard-stream server.
struct ServerProcess {
  virtual ~ServerProcess() = default;
};

// One running standard-stream server's pipes and request counter. The mutex
// is held for a whole exchange, so one request is in flight at a time.
struct McpStdioHandle {
  std::mutex mu;
  std::uint64_t next_id = 0;  // guarded by mu; advanced before use, first id 1
};

// Endpoint, session and authorisation settings of a remote server.
struct McpRemoteHandle {
  std::mutex mu;
  std::string url;
  std::string transport_type;
  std::string server_id;
  std::optional<std::string> session_id;        // guarded by mu
  std::optional<std::string> auth_type;          // "bearer", "custom_header", "oauth2"
  std::optional<std::string> auth_header_name;   // for "custom_header"
  std::map<std::string, std::string> headers;
  std::uint64_t next_id = 0;                     // guarded by mu
  std::uint64_t timeout_secs = 30;
};

}  // namespace kyv::mcp_connection
