// The standard-stream transport: one JSON-RPC exchange at a time with a
// child-process server, one compact JSON line each way.
//
// A request waits at most `deadline` for its reply, counted from the end of
// its write and covering every line skipped on the way; the write itself
// waits for room in the pipe for at most the same time. Messages the server
// sends on its own are handled on the way: notifications are skipped, a
// server request is answered ("ping" with an empty result, anything else
// with "Method not found"), and a late reply to an earlier, abandoned
// request (a lower id) is skipped.
//
// Failure texts are those of texts.h; none of them changes the handle beyond
// what was read, and none stops the process (request dispatch decides that).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cancel.h"
#include "core/json.h"
#include "core/result.h"
#include "mcp_connection/handles.h"

namespace kyv::mcp_connection {

struct StdioLimits {
  std::chrono::milliseconds deadline{30'000};
  // Longest reply line read; the texts still say 64 MiB when tests lower it.
  std::size_t max_line_bytes = std::size_t{64} << 20;
};

class StdioTransport {
 public:
  explicit StdioTransport(StdioLimits limits = {}) : limits_(limits) {}

  // The reply's result, or a failure text. `stop` (the call's stop) ends
  // the wait for the lock, a blocked write or the wait for the reply at once
  // with "cancelled".
  Result<Json> send_request(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                            const std::optional<Json>& params,
                            const std::optional<CancelToken>& stop = std::nullopt) const;

  // One message without id; nothing is read and the counter stays.
  Result<void> send_notification(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                 const std::optional<Json>& params) const;

 private:
  StdioLimits limits_;
};

// With the default limits.
Result<Json> send_stdio_request(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                const std::optional<Json>& params,
                                const std::optional<CancelToken>& stop = std::nullopt);
Result<void> send_stdio_notification(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                     const std::optional<Json>& params);

// At most `limit` bytes, then "..."; a cut inside a character moves back to
// its start.
std::string truncate_str(std::string_view text, std::size_t limit);

}  // namespace kyv::mcp_connection
