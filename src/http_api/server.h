// HttpServer: the loopback HTTP server with its route table.
//
// One server listens on 127.0.0.1 only. Every request first passes the Host
// check (a page of another site reaching us through DNS rebinding names its
// own host), then is matched against the route table by method and path:
//
//   - a route whose pattern matches (`:name` segments capture one segment);
//   - a known path with another method: 405 (an OPTIONS preflight on a CORS
//     route is answered by the CORS layer instead);
//   - no route, and the path is under /api/ or /ipc/: 404 with an empty body
//     (API paths never fall through to the front end's pages);
//   - anything else goes to the asset handler (404 until one is set).
//
// A route's guard runs once the header has arrived and before its body is
// read, so an unauthenticated caller cannot make us read a large body. The
// body limit is per route.
//
// Handlers: a plain handler runs on the task pool (it may block); an async
// handler runs on a server thread and must not block: it answers later, from
// any thread, through its Respond callback (exactly once). A stream handler
// keeps the connection open and pushes chunks (server-sent events).
//
// Thread-safe. Routes may be added before or after `start`.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kyv::http_api {

inline constexpr std::size_t kDefaultBodyLimit = 2 * 1024 * 1024;

struct HttpRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // path and query as sent
  std::string path;    // target before "?"
  std::string query;   // target after "?", raw
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;
  std::map<std::string, std::string> params;  // `:name` captures, percent-decoded

  // First header of that name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
  // Value of one cookie of the Cookie header(s), if present.
  std::optional<std::string> cookie(std::string_view name) const;
  // The origin the page asked us under: "http://" and the Host, lower case.
  // Every request a handler sees passed the Host check, so this is always
  // http://127.0.0.1:<port> or http://localhost:<port>.
  std::string own_origin() const;
};

struct HttpResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  static HttpResponse json(unsigned status, const Json& value);
  static HttpResponse empty(unsigned status);
  static HttpResponse text(unsigned status, std::string body);
};

using Respond = std::function<void(HttpResponse)>;
using Handler = std::function<HttpResponse(const HttpRequest&)>;
using AsyncHandler = std::function<void(HttpRequest, Respond)>;
// Runs after the header arrived and before the body is read (`body` is empty);
// an answer rejects the request with it.
using Guard = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

// The open end of a stream: chunks are written in order; `close` ends the
// connection. Safe from any thread; calls after the end are ignored.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual void send(std::string chunk) = 0;
  virtual void close() = 0;
};
// Starts a stream: returns what to run once it has ended (unsubscribe).
using StreamHandler =
    std::function<std::function<void()>(const HttpRequest&, std::shared_ptr<StreamSink>)>;

struct StreamOptions {
  std::string content_type = "text/event-stream";
  // Sent when nothing else was written for this long (keeps proxies and the
  // client's idle timers quiet); empty means no keep-alive.
  std::string keep_alive_chunk = ": keep-alive\n\n";
  std::chrono::milliseconds keep_alive_every{15000};
};

struct RouteOptions {
  std::size_t body_limit = kDefaultBodyLimit;
  Guard guard;
  // Cross-origin layer: answers carry "access-control-allow-origin: *" and
  // preflights are answered without the guard.
  bool cors = false;
};

class HttpServer {
 public:
  HttpServer();
  ~HttpServer();  // stops
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void add_route(std::string method, std::string pattern, Handler handler, RouteOptions options = {});
  void add_async_route(std::string method, std::string pattern, AsyncHandler handler,
                       RouteOptions options = {});
  // GET only.
  void add_stream_route(std::string pattern, StreamHandler handler, RouteOptions options = {},
                        StreamOptions stream = {});
  // Serves the paths outside /api/ and /ipc/ (GET and HEAD); nullopt is 404.
  void set_asset_handler(std::function<std::optional<HttpResponse>(const HttpRequest&)> handler);

  // Binds 127.0.0.1:port (0 = any free port). Returns the bound port or the
  // system's error text. Only one successful bind per server.
  Result<uint16_t> bind(uint16_t port);
  // Starts serving on the bound port.
  Result<void> start();
  // Stops accepting, lets requests already being answered finish (at most
  // `drain`), then closes every connection and joins the server threads.
  void stop(std::chrono::milliseconds drain = std::chrono::milliseconds(3000));

  // The bound port, 0 before bind.
  uint16_t port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace kyv::http_api
