// The connection manager: everything the tool-server client keeps about its
// connections, keyed by the configured server id.
//
// Five maps, each behind its own lock, taken (where one thread holds more
// than one) in this order: connections, processes, transports, tool_cache,
// stderr_buffers; then the mutex of one transport handle or stderr buffer.
// The application handle's lock comes last of any chain, is held only to copy
// or replace the handle and never across a wait.
//
// The operations block; callers run them on task-pool threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/process.h"
#include "doc_store/app_db.h"
#include "mcp_connection/rw_lock.h"
#include "mcp_server_spec/mcp_server_spec.h"

namespace kyv::mcp_connection {

enum class McpConnectionStatus { Disconnected, Starting, Connected, Error, Stopped };
KYV_ENUM(McpConnectionStatus,
         {McpConnectionStatus::Disconnected, "disconnected"},
         {McpConnectionStatus::Starting, "starting"},
         {McpConnectionStatus::Connected, "connected"},
         {McpConnectionStatus::Error, "error"},
         {McpConnectionStatus::Stopped, "stopped"});

// The diagnostic form used in log lines and the role tool-server picker:
// "Disconnected", "Starting", "Connected", "Error", "Stopped".
std::string_view status_text(McpConnectionStatus status);

// One connection record; its JSON form has exactly these seven keys in this
// order, an absent value written as null.
struct McpConnectionInfo {
  std::string server_id;
  McpConnectionStatus status = McpConnectionStatus::Disconnected;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> error_message;
  std::optional<std::uint64_t> started_at;      // ms since the epoch
  std::optional<std::uint64_t> last_active_at;  // ms since the epoch
  std::optional<std::string> transport_type;

  bool operator==(const McpConnectionInfo&) const = default;
};
KYV_RECORD(McpConnectionInfo,
           KYV_FIELD(server_id, "serverId"),
           KYV_FIELD(status, "status"),
           KYV_FIELD(pid, "pid"),
           KYV_FIELD(error_message, "errorMessage"),
           KYV_FIELD(started_at, "startedAt"),
           KYV_FIELD(last_active_at, "lastActiveAt"),
           KYV_FIELD(transport_type, "transportType"));

// The collected standard-error text of one child-process server: its first
// lines, each trimmed and followed by "\n", appended only while the text is
// shorter than `kStderrBufferBytes`. Shared by the map and the server's
// standard-error reader.
inline constexpr std::size_t kStderrBufferBytes = 8192;
struct StderrBuffer {
  std::mutex mu;
  std::string text;  // guarded by mu
};

// Defined with the launch (handles.h): the child process of a running
// standard-stream server with its standard-error reader, and the two kinds
// of transport handle.
struct ServerProcess;
struct McpStdioHandle;
struct McpRemoteHandle;
using McpTransport = std::variant<std::shared_ptr<McpStdioHandle>, std::shared_ptr<McpRemoteHandle>>;

// The last tool list of a server and the monotonic instant it was stored.
struct ToolCacheEntry {
  Json tools;
  std::chrono::steady_clock::time_point fetched_at;
};

class McpConnectionManager {
 public:
  McpConnectionManager();  // five empty maps, no application handle
  ~McpConnectionManager();
  McpConnectionManager(const McpConnectionManager&) = delete;
  McpConnectionManager& operator=(const McpConnectionManager&) = delete;

  // Replaces the stored application handle.
  void set_app_handle(doc_store::AppHandle app);
  // A copy of the stored handle, if any.
  std::optional<doc_store::AppHandle> app_handle() const;

  // A copy of the id's record, or none.
  std::optional<McpConnectionInfo> get_connection(const std::string& server_id) const;
  // Copies of every record, stopped ones included.
  std::vector<McpConnectionInfo> get_all_connections() const;
  // An existing record becomes Error with `message`; nothing else changes.
  // An id without a record gets none.
  void mark_error(const std::string& server_id, const std::string& message);
  // The last 10 lines of the id's standard-error buffer joined with "\n"
  // (a CR before a LF dropped); empty without a buffer.
  std::string get_stderr_tail(const std::string& server_id) const;

  // Brings the entry's server to where requests can be sent: spawns a
  // standard-stream server (directly, through the managed Node.js, or in the
  // capability sandbox) or prepares a remote handle. A record that is
  // Starting or Connected is returned unchanged and nothing is launched.
  // Holds connections, processes and transports for the whole launch, so
  // launches run one at a time. The outcome is recorded on the id's record.
  Result<McpConnectionInfo> start_server(const mcp_servers::McpServerEntry& entry);

  // Takes everything of the server away at once: transport, cached tools,
  // standard-error buffer and process (its whole group killed and reaped,
  // its reader joined); the record becomes Stopped with no pid, its other
  // fields kept. An unknown id changes nothing. Holds all five map locks
  // until the child has exited. An exchange still holding the handle ends
  // with a read or write failure.
  void stop_server(const std::string& server_id);

  // Shut-down: kills every process group the manager holds and reaps the
  // children, waiting at most 2 s in total.
  void kill_all_processes();

  // For "npx", "npm" and "node" with the managed Node.js installed: its
  // program path and the arguments unchanged.
  std::optional<std::pair<std::string, std::vector<std::string>>> resolve_node_launch(
      const std::string& command, const std::vector<std::string>& args) const;

 private:
  // Parts of a launch; the caller holds connections, processes, transports.
  Result<void> launch_remote(const std::string& server_id, const mcp_servers::McpServerSpec& spec);
  Result<std::uint32_t> launch_stdio(const std::string& server_id, const mcp_servers::McpServerSpec& spec);
  Result<process::SpawnOptions> sandbox_command(const mcp_servers::McpServerSpec& spec) const;

  friend struct ManagerAccess;  // the module's other parts and its tests

  mutable RwLock connections_mu_;
  std::unordered_map<std::string, McpConnectionInfo> connections_;  // guarded by connections_mu_

  std::mutex processes_mu_;
  std::unordered_map<std::string, std::unique_ptr<ServerProcess>> processes_;  // guarded by processes_mu_

  std::mutex transports_mu_;
  std::unordered_map<std::string, McpTransport> transports_;  // guarded by transports_mu_

  mutable RwLock tool_cache_mu_;
  std::unordered_map<std::string, ToolCacheEntry> tool_cache_;  // guarded by tool_cache_mu_

  mutable RwLock stderr_buffers_mu_;
  std::unordered_map<std::string, std::shared_ptr<StderrBuffer>> stderr_buffers_;  // guarded by stderr_buffers_mu_

  mutable RwLock app_handle_mu_;
  std::optional<doc_store::AppHandle> app_handle_;  // guarded by app_handle_mu_
};

// The managed state that holds the one shared manager.
struct McpManager {
  std::shared_ptr<McpConnectionManager> manager = std::make_shared<McpConnectionManager>();
};

// Milliseconds since the epoch from the replaceable clock; 0 before 1970.
std::uint64_t now_millis();
// The replaceable monotonic clock of the tool cache.
std::chrono::steady_clock::time_point monotonic_now();

// An empty function restores the system clock. Safe from any thread.
void set_clock(ClockFunction clock);
void set_monotonic_clock(std::function<std::chrono::steady_clock::time_point()> clock);
using ScopedClock = ScopedClockOf<&set_clock>;

}  // namespace kyv::mcp_connection
