#include "http_api/server.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/log.h"
#include "core/percent.h"
#include "core/runtime.h"

namespace kyv::http_api {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::size_t kHeaderLimit = 32 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(120);
constexpr auto kBodyTimeout = std::chrono::seconds(300);
// A stream client that stops reading is cut off rather than buffered forever.
constexpr std::size_t kStreamBacklogLimit = 16 * 1024 * 1024;
constexpr int kServerThreads = 2;
// After an early answer, unread request bytes are drained this long (and this
// much) before the connection closes, so the client reads the answer instead
// of a reset.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kLingerLimit = 64 * 1024 * 1024;
// Out of descriptors, the accept loop waits before it tries again.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(50);
constexpr auto kAcceptBackoffMax = std::chrono::milliseconds(1000);

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  if (!path.empty() && path.front() == '/') start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

bool is_api_path(std::string_view path) {
  return path == "/api" || path == "/ipc" || path.starts_with("/api/") || path.starts_with("/ipc/");
}

enum class RouteKind { Plain, Async, Stream };

struct Route {
  std::string method;
  std::vector<std::string> segments;
  RouteKind kind = RouteKind::Plain;
  Handler plain;
  AsyncHandler async;
  StreamHandler stream;
  RouteOptions options;
  StreamOptions stream_options;
};

// A route without its handler.
Route route_of(std::string method, std::string_view pattern, RouteKind kind, RouteOptions options) {
  Route r;
  r.method = std::move(method);
  for (auto part : split_path(pattern)) r.segments.emplace_back(part);
  r.kind = kind;
  r.options = std::move(options);
  return r;
}

bool match_segments(const Route& route, const std::vector<std::string_view>& parts,
                    std::map<std::string, std::string>* params) {
  if (route.segments.size() != parts.size()) return false;
  for (size_t i = 0; i < parts.size(); ++i) {
    const auto& seg = route.segments[i];
    if (!seg.empty() && seg.front() == ':') {
      if (parts[i].empty()) return false;
      if (params) (*params)[seg.substr(1)] = percent_decode(parts[i]);
    } else if (seg != parts[i]) {
      return false;
    }
  }
  return true;
}

void add_cors(HttpResponse& response) {
  response.headers.emplace_back("access-control-allow-origin", "*");
}

// A request the parser refused as malformed (as opposed to a connection that
// ended or timed out): such a client is told so with a 400.
bool is_malformed(const beast::error_code& ec) {
  static const auto& category = http::make_error_code(http::error::bad_version).category();
  if (ec.category() != category) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::need_more && ec != http::error::body_limit &&
         ec != http::error::header_limit;
}

HttpResponse malformed() { return HttpResponse::text(400, "malformed request"); }

bool out_of_descriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

}  // namespace

// ---- HttpRequest / HttpResponse ------------------------------------------

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  auto wanted = lower(name);
  for (auto& [k, v] : headers) {
    if (k == wanted) return v;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::cookie(std::string_view name) const {
  for (auto& [k, v] : headers) {
    if (k != "cookie") continue;
    std::string_view rest = v;
    while (!rest.empty()) {
      size_t semi = rest.find(';');
      auto pair = trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      size_t eq = pair.find('=');
      if (eq == std::string_view::npos) continue;
      if (trim(pair.substr(0, eq)) == name) return std::string(trim(pair.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

std::string HttpRequest::own_origin() const {
  return "http://" + lower(trim(header("host").value_or("")));
}

HttpResponse HttpResponse::json(unsigned status, const Json& value) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  r.body = dump_compact(value);
  return r;
}

HttpResponse HttpResponse::empty(unsigned status) {
  HttpResponse r;
  r.status = status;
  return r;
}

HttpResponse HttpResponse::text(unsigned status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("content-type", "text/plain; charset=utf-8");
  r.body = std::move(body);
  return r;
}

// ---- Impl -------------------------------------------------------------------

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  std::unique_ptr<asio::io_context> ioc = std::make_unique<asio::io_context>(kServerThreads);
  std::optional<tcp::acceptor> acceptor;  // touched on bind/start/stop only
  std::vector<std::thread> threads;
  std::atomic<uint16_t> port{0};
  std::atomic<bool> stopping{false};
  std::mutex lifecycle_mu;  // serialises bind/start/stop
  // Keeps the I/O threads running while the server stops: once the acceptor
  // is closed, an answer still being worked on may be the only thing left.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  mutable std::shared_mutex routes_mu;
  std::vector<std::shared_ptr<const Route>> routes;  // guarded by routes_mu
  std::function<std::optional<HttpResponse>(const HttpRequest&)> assets;  // guarded by routes_mu

  // Requests taken and not yet answered on the wire.
  std::mutex inflight_mu;
  std::condition_variable inflight_cv;
  int inflight = 0;  // guarded by inflight_mu

  void add(Route route) {
    std::unique_lock lock(routes_mu);
    routes.push_back(std::make_shared<const Route>(std::move(route)));
  }

  struct Match {
    std::shared_ptr<const Route> route;      // set when method and path match
    bool path_known = false;                 // some route has this path
    bool cors_path = false;                  // that path belongs to a CORS route
    std::map<std::string, std::string> params;
  };

  Match match(const std::string& method, const std::string& path) const {
    Match m;
    auto parts = split_path(path);
    std::shared_lock lock(routes_mu);
    for (auto& route : routes) {
      std::map<std::string, std::string> params;
      if (!match_segments(*route, parts, &params)) continue;
      m.path_known = true;
      if (route->options.cors) m.cors_path = true;
      if (route->method == method && !m.route) {
        m.route = route;
        m.params = std::move(params);
      }
    }
    // HEAD is GET without the body, unless a route serves HEAD itself.
    if (!m.route && method == "HEAD") {
      for (auto& route : routes) {
        if (route->method != "GET" || route->kind == RouteKind::Stream) continue;
        std::map<std::string, std::string> params;
        if (!match_segments(*route, parts, &params)) continue;
        m.route = route;
        m.params = std::move(params);
        break;
      }
    }
    return m;
  }

  std::optional<HttpResponse> serve_asset(const HttpRequest& request) const {
    std::function<std::optional<HttpResponse>(const HttpRequest&)> fn;
    {
      std::shared_lock lock(routes_mu);
      fn = assets;
    }
    if (!fn) return std::nullopt;
    return fn(request);
  }

  bool host_allowed(const std::optional<std::string>& host) const {
    if (!host) return false;
    auto p = port.load();
    auto h = lower(trim(*host));
    return h == fmt::format("127.0.0.1:{}", p) || h == fmt::format("localhost:{}", p);
  }

  void inflight_add() {
    std::lock_guard lock(inflight_mu);
    ++inflight;
  }
  void inflight_done() {
    {
      std::lock_guard lock(inflight_mu);
      --inflight;
    }
    inflight_cv.notify_all();
  }

  // Every open connection (weakly), and strong holds on the connections
  // whose answer a handler is still working on.
  std::mutex sessions_mu;
  std::unordered_map<const void*, std::weak_ptr<void>> sessions;   // guarded by sessions_mu
  std::unordered_map<const void*, std::shared_ptr<void>> parked;   // guarded by sessions_mu

  // Posting to a connection from outside the server threads takes this
  // shared; `stop` takes it exclusively before the I/O context goes away.
  std::shared_mutex post_mu;
  bool accepting_posts = true;  // guarded by post_mu

  // The accept loop's pause while the process is out of descriptors (only
  // the accept handler touches these; one accept is outstanding at a time).
  std::optional<asio::steady_timer> accept_timer;
  std::chrono::milliseconds accept_backoff{0};

  void accept();
  void accept_later();
};

namespace {

// Marks one request as being answered until the last holder lets go (after
// the answer was written, or when the answer can no longer be written).
struct InflightTicket {
  std::shared_ptr<HttpServer::Impl> server;
  explicit InflightTicket(std::shared_ptr<HttpServer::Impl> s) : server(std::move(s)) {
    server->inflight_add();
  }
  ~InflightTicket() { server->inflight_done(); }
  InflightTicket(const InflightTicket&) = delete;
  InflightTicket& operator=(const InflightTicket&) = delete;
};

class Session;

class SinkImpl final : public StreamSink {
 public:
  explicit SinkImpl(std::weak_ptr<Session> session) : session_(std::move(session)) {}
  void send(std::string chunk) override;
  void close() override;

 private:
  std::weak_ptr<Session> session_;
};

// The one answer a handler owes: given through Respond, or a 500 when the
// handler let go of it without answering.
struct PendingAnswer {
  std::weak_ptr<Session> session;
  std::shared_ptr<InflightTicket> ticket;
  bool cors = false;
  bool head = false;
  std::atomic<bool> answered{false};

  void answer(HttpResponse response);
  ~PendingAnswer() {
    if (!answered) answer(HttpResponse::empty(500));
  }
};

class Session : public std::enable_shared_from_this<Session> {
  friend struct PendingAnswer;

 public:
  Session(tcp::socket socket, std::shared_ptr<HttpServer::Impl> server)
      : stream_(std::move(socket)), server_(std::move(server)) {}

  ~Session() {
    if (stream_cleanup_) stream_cleanup_();
    std::lock_guard lock(server_->sessions_mu);
    server_->sessions.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(server_->sessions_mu);
      server_->sessions[this] = weak_from_this();
    }
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Runs `fn` on this connection's strand, from any thread; dropped once the
  // server is stopping for good.
  template <class Fn>
  static void post_to(const std::weak_ptr<Session>& weak, Fn&& fn) {
    auto self = weak.lock();
    if (!self) return;
    std::shared_lock lock(self->server_->post_mu);
    if (!self->server_->accepting_posts) return;
    asio::post(self->stream_.get_executor(),
               [self, fn = std::forward<Fn>(fn)]() mutable { fn(*self); });
  }

  // Stream side, always on the strand.
  void push_chunk(std::string chunk) {
    if (closed_) return;
    backlog_bytes_ += chunk.size();
    if (backlog_bytes_ > kStreamBacklogLimit) {
      log::line("http_api", "event stream client too slow; closing it");
      shutdown();
      return;
    }
    backlog_.push_back(std::move(chunk));
    if (!writing_) write_next_chunk();
  }

  void shutdown() {
    if (closed_) return;
    closed_ = true;
    if (keep_alive_timer_) keep_alive_timer_->cancel();
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
    if (stream_cleanup_) {
      auto cleanup = std::move(stream_cleanup_);
      stream_cleanup_ = nullptr;
      cleanup();
    }
  }

  beast::tcp_stream& stream() { return stream_; }

 private:
  void read_header() {
    if (server_->stopping) return shutdown();
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The route's own limit applies once the route is known (read_body); a
    // limit here would refuse a large body before any route could answer.
    parser_->body_limit(boost::none);
    stream_.expires_after(kIdleTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::header_limit) return reply_early(HttpResponse::empty(431));
      if (is_malformed(ec)) return refuse_malformed();
      return shutdown();
    }
    auto& msg = parser_->get();
    request_ = HttpRequest{};
    request_.method = std::string(msg.method_string());
    request_.target = std::string(msg.target());
    auto q = request_.target.find('?');
    request_.path = request_.target.substr(0, q);
    if (q != std::string::npos) request_.query = request_.target.substr(q + 1);
    for (auto& field : msg) {
      request_.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
    }
    has_body_ = msg.has_content_length() ? parser_->content_length().value_or(0) > 0
                                         : msg.chunked();
    keep_alive_ = msg.keep_alive();

    // Only origin-form targets name our own paths; two Host headers leave
    // which host was meant open to whoever reads them.
    if (!request_.target.starts_with('/') || msg.count(http::field::host) > 1) {
      return refuse_malformed();
    }
    if (!server_->host_allowed(request_.header("host"))) {
      return reply_early(HttpResponse::empty(403));
    }

    auto m = server_->match(request_.method, request_.path);
    if (!m.route) {
      if (m.path_known) {
        if (m.cors_path && request_.method == "OPTIONS" &&
            request_.header("access-control-request-method")) {
          HttpResponse pre = HttpResponse::empty(200);
          add_cors(pre);
          pre.headers.emplace_back("access-control-allow-methods", "GET,POST,OPTIONS");
          pre.headers.emplace_back("access-control-allow-headers", "authorization,content-type");
          return reply_early(std::move(pre));
        }
        HttpResponse r = HttpResponse::empty(405);
        if (m.cors_path) add_cors(r);
        return reply_early(std::move(r));
      }
      if (is_api_path(request_.path) ||
          (request_.method != "GET" && request_.method != "HEAD")) {
        return reply_early(HttpResponse::empty(404));
      }
      route_.reset();
      return read_body(kDefaultBodyLimit);
    }
    route_ = m.route;
    request_.params = std::move(m.params);
    if (route_->options.guard) {
      if (auto rejected = route_->options.guard(request_)) {
        if (route_->options.cors) add_cors(*rejected);
        return reply_early(std::move(*rejected));
      }
    }
    if (route_->kind == RouteKind::Stream) return start_stream();
    read_body(route_->options.body_limit);
  }

  void read_body(size_t limit) {
    if (has_body_ && parser_->content_length() && *parser_->content_length() > limit) {
      return reply_early(too_large());
    }
    parser_->body_limit(limit);
    if (parser_->is_done()) return on_body({});
    stream_.expires_after(kBodyTimeout);
    auto do_read = [self = shared_from_this()] {
      http::async_read(self->stream_, self->buffer_, *self->parser_,
                       [self](beast::error_code ec, size_t) { self->on_body(ec); });
    };
    auto expect = request_.header("expect");
    if (expect && lower(*expect) == "100-continue") {
      auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      asio::async_write(stream_, asio::buffer(*text),
                        [self = shared_from_this(), text, do_read](beast::error_code ec, size_t) {
                          if (ec) return self->shutdown();
                          do_read();
                        });
      return;
    }
    do_read();
  }

  HttpResponse too_large() {
    HttpResponse r = HttpResponse::text(413, "request body too large");
    if (route_ && route_->options.cors) add_cors(r);
    return r;
  }

  void on_body(beast::error_code ec) {
    if (ec) {
      if (ec == http::error::body_limit) return reply_early(too_large());
      if (is_malformed(ec)) return refuse_malformed();
      return shutdown();
    }
    stream_.expires_never();
    request_.body = std::move(parser_->get().body());
    keep_alive_ = parser_->get().keep_alive();
    // While a handler works on the answer, the server holds the connection.
    park();
    auto pending = std::make_shared<PendingAnswer>();
    pending->session = weak_from_this();
    pending->ticket = std::make_shared<InflightTicket>(server_);
    pending->cors = route_ && route_->options.cors;
    pending->head = request_.method == "HEAD";
    Respond keep = [pending](HttpResponse response) { pending->answer(std::move(response)); };

    if (!route_) {
      auto request = std::move(request_);
      rt::spawn([server = server_, request = std::move(request), keep]() {
        auto answer = server->serve_asset(request);
        keep(answer ? std::move(*answer) : HttpResponse::empty(404));
      });
      return;
    }
    auto route = route_;
    auto request = std::move(request_);
    if (route->kind == RouteKind::Async) {
      try {
        route->async(std::move(request), keep);
      } catch (const std::exception& e) {
        log::linef("http_api", "handler failed: {}", e.what());
        keep(HttpResponse::empty(500));
      }
      return;
    }
    rt::spawn([route, request = std::move(request), keep]() {
      try {
        keep(route->plain(request));
      } catch (const std::exception& e) {
        log::linef("http_api", "handler failed: {}", e.what());
        keep(HttpResponse::empty(500));
      }
    });
  }

  // An answer before (or instead of) the body: the connection cannot be
  // reused when a body is left unread.
  void reply_early(HttpResponse response) {
    if (has_body_ || !parser_ || !parser_->is_header_done()) {
      keep_alive_ = false;
      linger_ = true;
    }
    auto ticket = std::make_shared<InflightTicket>(server_);
    bool head = parser_ && parser_->is_header_done() && request_.method == "HEAD";
    write_response(std::move(response), ticket, head);
  }

  // After a malformed request nothing later on the connection can be trusted
  // to start where we think it does: answer and close.
  void refuse_malformed() {
    keep_alive_ = false;
    linger_ = true;
    reply_early(malformed());
  }

  void park() {
    std::lock_guard lock(server_->sessions_mu);
    server_->parked[this] = shared_from_this();
  }
  void unpark() {
    std::shared_ptr<void> held;  // released outside the lock
    std::lock_guard lock(server_->sessions_mu);
    auto it = server_->parked.find(this);
    if (it == server_->parked.end()) return;
    held = std::move(it->second);
    server_->parked.erase(it);
  }

  void write_response(HttpResponse response, std::shared_ptr<InflightTicket> ticket, bool head) {
    if (closed_) return;
    auto res = std::make_shared<http::response<http::string_body>>();
    res->version(11);
    res->result(response.status);
    for (auto& [k, v] : response.headers) res->insert(k, v);
    if (server_->stopping) keep_alive_ = false;
    res->keep_alive(keep_alive_);
    auto size = response.body.size();
    if (!head) res->body() = std::move(response.body);
    res->content_length(size);
    stream_.expires_after(kBodyTimeout);
    if (head) {
      auto sr = std::make_shared<http::response_serializer<http::string_body>>(*res);
      http::async_write_header(stream_, *sr,
                               [self = shared_from_this(), res, sr, ticket](beast::error_code ec,
                                                                            size_t) {
                                 self->after_write(ec);
                               });
      return;
    }
    http::async_write(stream_, *res,
                      [self = shared_from_this(), res, ticket](beast::error_code ec, size_t) {
                        self->after_write(ec);
                      });
  }

  void after_write(beast::error_code ec) {
    if (!ec && linger_) return linger();
    if (ec || !keep_alive_) return shutdown();
    read_header();
  }

  // Ends our side, then reads and drops what the client still sends (for a
  // bounded time and amount), so closing with unread bytes does not reset the
  // connection before the client has read the answer.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTimeout);
    drain_more();
  }

  void drain_more() {
    stream_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerLimit) return self->shutdown();
                              self->drain_more();
                            });
  }

  void start_stream() {
    stream_.expires_never();
    const auto& opts = route_->stream_options;
    // Subscribe before the client sees the header, so that whatever happens
    // after the client knows it is connected reaches it. Chunks the handler
    // sends are posted to this strand and so queue behind the header.
    auto sink = std::make_shared<SinkImpl>(weak_from_this());
    try {
      stream_cleanup_ = route_->stream(request_, sink);
    } catch (const std::exception& e) {
      log::linef("http_api", "stream handler failed: {}", e.what());
      return shutdown();
    }
    backlog_.push_back(fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\nX-Accel-Buffering: no\r\n\r\n",
        opts.content_type));
    write_next_chunk();
    if (!opts.keep_alive_chunk.empty() && opts.keep_alive_every.count() > 0) {
      keep_alive_timer_.emplace(stream_.get_executor());
      arm_keep_alive();
    }
    watch_disconnect();
  }

  void arm_keep_alive() {
    keep_alive_timer_->expires_after(route_->stream_options.keep_alive_every);
    keep_alive_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (!self->writing_) self->push_chunk(self->route_->stream_options.keep_alive_chunk);
      self->arm_keep_alive();
    });
  }

  // The client sends nothing more on a stream; any read completion means it
  // went away (or misbehaves), so the stream ends.
  void watch_disconnect() {
    stream_.socket().async_read_some(
        asio::buffer(discard_),
        asio::bind_executor(stream_.get_executor(),
                            [self = shared_from_this()](beast::error_code, size_t) {
                              self->shutdown();
                            }));
  }

  void write_next_chunk() {
    if (closed_ || backlog_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    auto chunk = std::make_shared<std::string>(std::move(backlog_.front()));
    backlog_.pop_front();
    asio::async_write(stream_.socket(), asio::buffer(*chunk),
                      asio::bind_executor(stream_.get_executor(),
                                          [self = shared_from_this(), chunk](beast::error_code ec,
                                                                             size_t) {
                                            self->backlog_bytes_ -= std::min(
                                                self->backlog_bytes_, chunk->size());
                                            if (ec) return self->shutdown();
                                            self->write_next_chunk();
                                          }));
  }

  beast::tcp_stream stream_;
  std::shared_ptr<HttpServer::Impl> server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  HttpRequest request_;
  std::shared_ptr<const Route> route_;
  bool keep_alive_ = true;
  bool has_body_ = false;
  bool closed_ = false;
  bool linger_ = false;   // an early answer left request bytes unread
  size_t drained_ = 0;

  // Stream state (strand only).
  std::deque<std::string> backlog_;
  size_t backlog_bytes_ = 0;
  bool writing_ = false;
  std::optional<asio::steady_timer> keep_alive_timer_;
  std::function<void()> stream_cleanup_;
  std::array<char, 4096> discard_{};
};

void PendingAnswer::answer(HttpResponse response) {
  if (answered.exchange(true)) return;
  if (cors) add_cors(response);
  Session::post_to(session, [ticket = ticket, head = head,
                             response = std::move(response)](Session& self) mutable {
    self.unpark();
    self.write_response(std::move(response), ticket, head);
  });
}

void SinkImpl::send(std::string chunk) {
  Session::post_to(session_, [chunk = std::move(chunk)](Session& s) mutable {
    s.push_chunk(std::move(chunk));
  });
}

void SinkImpl::close() {
  Session::post_to(session_, [](Session& s) { s.shutdown(); });
}

}  // namespace

void HttpServer::Impl::accept() {
  acceptor->async_accept(asio::make_strand(*ioc), [self = shared_from_this()](beast::error_code ec,
                                                                             tcp::socket socket) {
    if (self->stopping || ec == asio::error::operation_aborted) return;
    if (out_of_descriptors(ec)) return self->accept_later();
    if (!ec) {
      if (self->accept_backoff.count() > 0) {
        self->accept_backoff = std::chrono::milliseconds(0);
        log::line("http_api", "accepting connections again");
      }
      std::make_shared<Session>(std::move(socket), self)->start();
    }
    self->accept();
  });
}

// Retrying at once while the process has no descriptor left would spin; the
// pause grows while the shortage lasts and is logged once per episode.
void HttpServer::Impl::accept_later() {
  if (accept_backoff.count() == 0) {
    accept_backoff = kAcceptBackoffFirst;
    log::line("http_api", "out of file descriptors; pausing new connections");
  } else {
    accept_backoff = std::min(accept_backoff * 2, std::chrono::milliseconds(kAcceptBackoffMax));
  }
  if (!accept_timer) accept_timer.emplace(*ioc);
  accept_timer->expires_after(accept_backoff);
  accept_timer->async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec || self->stopping) return;
    self->accept();
  });
}

// ---- HttpServer ---------------------------------------------------------------

HttpServer::HttpServer() : impl_(std::make_shared<Impl>()) {}

HttpServer::~HttpServer() { stop(std::chrono::milliseconds(0)); }

void HttpServer::add_route(std::string method, std::string pattern, Handler handler,
                           RouteOptions options) {
  Route r = route_of(std::move(method), pattern, RouteKind::Plain, std::move(options));
  r.plain = std::move(handler);
  impl_->add(std::move(r));
}

void HttpServer::add_async_route(std::string method, std::string pattern, AsyncHandler handler,
                                 RouteOptions options) {
  Route r = route_of(std::move(method), pattern, RouteKind::Async, std::move(options));
  r.async = std::move(handler);
  impl_->add(std::move(r));
}

void HttpServer::add_stream_route(std::string pattern, StreamHandler handler, RouteOptions options,
                                  StreamOptions stream) {
  Route r = route_of("GET", pattern, RouteKind::Stream, std::move(options));
  r.stream = std::move(handler);
  r.stream_options = std::move(stream);
  impl_->add(std::move(r));
}

void HttpServer::set_asset_handler(
    std::function<std::optional<HttpResponse>(const HttpRequest&)> handler) {
  std::unique_lock lock(impl_->routes_mu);
  impl_->assets = std::move(handler);
}

Result<uint16_t> HttpServer::bind(uint16_t port) {
  std::lock_guard lock(impl_->lifecycle_mu);
  if (impl_->acceptor) return fail("server is already bound");
  beast::error_code ec;
  tcp::acceptor acceptor(*impl_->ioc);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  // Asio sockets are non-blocking towards the system already; the bound port
  // is the one the system chose when 0 was asked for.
  impl_->port = acceptor.local_endpoint(ec).port();
  if (ec) return fail(ec.message());
  impl_->acceptor.emplace(std::move(acceptor));
  return impl_->port.load();
}

Result<void> HttpServer::start() {
  std::lock_guard lock(impl_->lifecycle_mu);
  if (!impl_->acceptor) return fail("server is not bound");
  if (!impl_->threads.empty()) return fail("server is already running");
  impl_->work.emplace(impl_->ioc->get_executor());
  impl_->accept();
  for (int i = 0; i < kServerThreads; ++i) {
    impl_->threads.emplace_back([impl = impl_] {
      for (;;) {
        try {
          impl->ioc->run();
          return;
        } catch (const std::exception& e) {
          log::linef("http_api", "server error: {}", e.what());
        }
      }
    });
  }
  return ok();
}

void HttpServer::stop(std::chrono::milliseconds drain) {
  std::lock_guard lock(impl_->lifecycle_mu);
  if (impl_->stopping.exchange(true)) return;
  auto& ioc = *impl_->ioc;
  if (impl_->acceptor) {
    asio::post(ioc, [impl = impl_] {
      beast::error_code ec;
      impl->acceptor->close(ec);
    });
  }
  // Answers already promised are written before the connections go.
  {
    std::unique_lock wait(impl_->inflight_mu);
    impl_->inflight_cv.wait_for(wait, drain, [&] { return impl_->inflight == 0; });
  }
  // Connections are collected under the lock and let go outside it: the last
  // reference may go here, and a connection's destructor takes the lock.
  std::vector<std::shared_ptr<Session>> open;
  std::vector<std::shared_ptr<void>> parked;
  {
    std::lock_guard sessions(impl_->sessions_mu);
    for (auto& [key, weak] : impl_->sessions) {
      if (auto session = std::static_pointer_cast<Session>(weak.lock())) open.push_back(session);
    }
    for (auto& [key, held] : impl_->parked) parked.push_back(std::move(held));
    impl_->parked.clear();
  }
  for (auto& session : open) {
    asio::post(session->stream().get_executor(), [session] { session->shutdown(); });
  }
  open.clear();
  parked.clear();
  {
    std::unique_lock posts(impl_->post_mu);
    impl_->accepting_posts = false;
  }
  impl_->work.reset();
  ioc.stop();
  for (auto& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
  impl_->threads.clear();
  // Destroying the context drops the handlers still queued, and with them the
  // last connections; this also breaks the connection -> server references.
  impl_->accept_timer.reset();
  impl_->acceptor.reset();
  impl_->ioc.reset();
}

uint16_t HttpServer::port() const { return impl_->port.load(); }

}  // namespace kyv::http_api
