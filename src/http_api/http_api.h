// The local HTTP API: its per-process bearer token, the port it is bound to,
// the bootstrap record handed to the front end, and start-up of the server.
//
// Routes of other modules are added to the server (`HttpServer::add_route`)
// before or after it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"
#include "http_api/server.h"

namespace kyv::http_api {

inline constexpr uint16_t kDefaultApiPort = 9527;
// How many ports above the preferred one are tried.
inline constexpr uint16_t kPortSearchSpan = 31;
inline constexpr size_t kHostRouteBodyLimit = 64 * 1024 * 1024;

// 32 random bytes as 64 lowercase hex digits, made once per process; or the
// text "generate Host HTTP token: {}" when the random source failed.
Result<std::string> host_http_bearer_token();

// The port the server bound, once it has.
std::optional<uint16_t> bound_http_api_port();

// KYV_API_PORT as a decimal number (optional leading "+", no spaces, at most
// 65535), else 9527.
uint16_t preferred_http_api_port();

// {"baseUrl", "bearerToken", "protocolVersion": 1}.
Result<Json> host_http_bootstrap();

// 32 bytes of the system's cryptographic random source as lowercase hex.
Result<std::string> random_hex_token();

// Equal texts, compared in time independent of where they differ.
bool constant_time_equals(std::string_view a, std::string_view b);

// The Host API token check: an "authorization" header that is not empty,
// holds only tabs and bytes 0x20..0x7E, and reads "Bearer " followed by this
// process's token (compared in constant time).
bool host_token_matches(const HttpRequest& request);
// 401 {"error":{"code":"UNAUTHORIZED_DEVICE","message":"invalid Host API token"}}.
HttpResponse host_unauthorized();
// A route guard that answers `host_unauthorized` unless the token matches;
// it runs before the body is read.
Guard host_token_guard();

// Adds the open routes this module owns (/api/health).
void register_core_routes(HttpServer& server);

// Binds 127.0.0.1 on the preferred port or one of the next 31 (a preferred
// port of 0 takes any free port), records the bound port, writes the
// "[http_api]" lines and starts serving. Failures are written to standard
// error; the result is the bound port, or nothing when no server runs.
std::optional<uint16_t> spawn_http_api_server(HttpServer& server);

namespace detail {
// Records the bound port (first value wins); exposed for tests of the
// bootstrap record.
void record_bound_port(uint16_t port);
}  // namespace detail

}  // namespace kyv::http_api
