// The IPC transport: how the front end (a browser page served by our own
// loopback server) reaches the command router and hears emitted events.
//
//   POST /ipc/invoke/<command>   body = payload (JSON, or raw bytes with
//                                Content-Type application/octet-stream),
//                                X-Kyv-Window = calling window (default main);
//                                answers {"ok":true,"value":v} or
//                                {"ok":false,"error":rejection}
//   GET  /ipc/events             server-sent events, one per emitted event
//   POST /ipc/session            sets the HttpOnly cookie that a page uses
//                                instead of the bearer header
//
// Every /ipc route needs the per-process IPC token (bearer header) or that
// cookie (401 otherwise) and refuses an Origin other than our own (403), so
// another site open in the same browser cannot drive the commands.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}
namespace kyv::commands {
class Router;
}
namespace kyv::http_api {
class HttpServer;
}

namespace kyv::app {

inline constexpr size_t kIpcBodyLimit = 192 * 1024 * 1024;
inline constexpr std::string_view kIpcCookieName = "kyv_ipc";
inline constexpr std::string_view kIpcSessionFileName = "ipc-session.json";

// The access check before the router: may this window (of this origin) call
// this command? The failure text is the rejection.
using Authorizer = std::function<Result<void>(const std::string& window,
                                              const std::optional<std::string>& origin,
                                              const std::string& command)>;

class IpcTransport {
 public:
  // `token` is the per-process IPC token (64 hex digits).
  IpcTransport(commands::Router& router, platform::Shell& shell, std::string token);
  ~IpcTransport();
  IpcTransport(const IpcTransport&) = delete;
  IpcTransport& operator=(const IpcTransport&) = delete;

  // Adds the /ipc routes (before or after the server is bound; the Origin
  // check reads the bound port at each request).
  void install(http_api::HttpServer& server);

  // Replaces the access check (default: allow every call).
  void set_authorizer(Authorizer authorizer);

  // The readiness latch. After hold_until_ready, invoke calls wait (queued in
  // arrival order, no thread blocked) until mark_ready, so no command runs
  // against a half-made database; after `max_wait` they go ahead anyway, so a
  // start-up that hangs cannot hang every command. Without a hold the latch
  // is open.
  void hold_until_ready(std::chrono::milliseconds max_wait);
  void mark_ready();

  const std::string& token() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// {"pid", "port", "token", "baseUrl"} written to <dir>/ipc-session.json,
// owner-only from creation. Returns the file's path.
Result<std::filesystem::path> write_ipc_session_file(const std::filesystem::path& dir,
                                                     uint16_t port, const std::string& token);

}  // namespace kyv::app
