// The transport handles a start creates, and the owner of a running child.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "core/cancel.h"
#include "core/files.h"
#include "core/process.h"
#include "mcp_connection/manager.h"

namespace kyv::mcp_connection {

// The child process of a running standard-stream server and the thread that
// reads its standard error. Dropping it neither kills the child nor waits
// for the reader's stream to end: `kill` first.
struct ServerProcess {
  process::Child child;
  std::jthread stderr_reader;

  // SIGKILL to the child's process group, reap the child, then stop and join
  // the standard-error reader. Failures (already gone) are ignored.
  void kill();
};

// A mutex that serves its waiters in arrival order; a waiter may give up its
// place when its call is stopped.
class ExchangeLock {
 public:
  // Waits for our turn; false (and no lock held) when `stop` stops first.
  bool lock(const std::optional<CancelToken>& stop = std::nullopt);
  void unlock();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t next_ticket_ = 0;        // guarded by mu_
  std::uint64_t serving_ = 0;            // guarded by mu_
  std::set<std::uint64_t> abandoned_;    // guarded by mu_: tickets whose waiter left
};

// One running standard-stream server's pipes and request counter. The lock
// is held for a whole exchange, so one request is in flight at a time; the
// exchange holds a reference too, so the pipes close only when the last
// holder lets go.
struct McpStdioHandle {
  static constexpr std::size_t kReadBufferBytes = 8192;

  ExchangeLock mu;
  files::Fd stdin_fd{-1};   // guarded by mu; non-blocking
  files::Fd stdout_fd{-1};  // guarded by mu
  std::string read_buffer;  // guarded by mu; bytes read but not yet given out
  bool skipping_long_line = false;  // guarded by mu; the rest of an over-long line is dropped
  std::uint64_t next_id = 0;        // guarded by mu; advanced before use, first id 1
};

// Endpoint, session and authorisation settings of a remote server.
struct McpRemoteHandle {
  std::mutex mu;
  std::string url;
  std::string transport_type;
  std::string server_id;
  std::optional<std::string> session_id;       // guarded by mu
  std::optional<std::string> auth_type;         // "bearer", "custom_header", "oauth2"
  std::optional<std::string> auth_header_name;  // for "custom_header"
  std::map<std::string, std::string> headers;
  std::uint64_t next_id = 0;  // guarded by mu
  std::uint64_t timeout_secs = 30;
};

// Longest standard-error line kept (cut on a character boundary; the rest of
// the line is dropped), so one endless line cannot exhaust memory.
inline constexpr std::size_t kStderrLineBytes = 65536;

// The standard-error reader: echoes each non-blank line as
// "[mcp stderr:{id}] {line}" and keeps the first lines in `buffer` while it
// holds fewer than kStderrBufferBytes. Ends at the end of the stream or when
// stopped.
void read_server_stderr(std::stop_token stop, files::Fd stream, std::string server_id,
                        std::shared_ptr<StderrBuffer> buffer);

}  // namespace kyv::mcp_connection
