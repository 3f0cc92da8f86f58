#include "app/ipc_transport.h"

#include <unistd.h>

#include <deque>
#include <mutex>

#include "app/app_paths.h"
#include "commands/router.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/runtime.h"
#include "http_api/http_api.h"
#include "http_api/server.h"
#include "platform/shell.h"

namespace kyv::app {

namespace fs = std::filesystem;
using http_api::HttpRequest;
using http_api::HttpResponse;

struct IpcTransport::State {
  commands::Router& router;
  platform::Shell& shell;
  const std::string token;
  const std::string cookie_value;  // what the session cookie carries
  const http_api::HttpServer* server = nullptr;  // set by install; names our own origin

  std::mutex mu;
  Authorizer authorizer;  // guarded by mu

  std::mutex latch_mu;
  bool ready = true;                           // guarded by latch_mu
  std::deque<std::function<void()>> held;      // guarded by latch_mu

  State(commands::Router& r, platform::Shell& s, std::string t, std::string c)
      : router(r), shell(s), token(std::move(t)), cookie_value(std::move(c)) {}

  bool origin_allowed(const HttpRequest& request) const {
    auto origin = request.header("origin");
    if (!origin) return true;  // same-origin GETs and non-browser clients send none
    const uint16_t port = server ? server->port() : 0;
    return *origin == fmt::format("http://127.0.0.1:{}", port) ||
           *origin == fmt::format("http://localhost:{}", port);
  }

  bool bearer_ok(const HttpRequest& request) const {
    auto auth = request.header("authorization");
    if (!auth) return false;
    constexpr std::string_view kPrefix = "Bearer ";
    if (!std::string_view(*auth).starts_with(kPrefix)) return false;
    return http_api::constant_time_equals(std::string_view(*auth).substr(kPrefix.size()), token);
  }

  bool cookie_ok(const HttpRequest& request) const {
    auto value = request.cookie(kIpcCookieName);
    return value && http_api::constant_time_equals(*value, cookie_value);
  }

  std::optional<HttpResponse> check(const HttpRequest& request, bool allow_cookie) const {
    if (!origin_allowed(request)) return HttpResponse::empty(403);
    if (bearer_ok(request) || (allow_cookie && cookie_ok(request))) return std::nullopt;
    return HttpResponse::empty(401);
  }

  // Runs the job now when the latch is open, else once it opens. Jobs run in
  // arrival order: the held ones run under the lock, before any newcomer.
  void when_ready(std::function<void()> job) {
    std::unique_lock lock(latch_mu);
    if (!ready) {
      held.push_back(std::move(job));
      return;
    }
    lock.unlock();
    job();
  }

  // True when this call opened the latch.
  bool open_latch() {
    std::lock_guard lock(latch_mu);
    if (ready) return false;
    ready = true;
    while (!held.empty()) {
      auto job = std::move(held.front());
      held.pop_front();
      job();
    }
    return true;
  }

  Result<void> authorize(const std::string& window, const std::optional<std::string>& origin,
                         const std::string& command) {
    Authorizer fn;
    {
      std::lock_guard lock(mu);
      fn = authorizer;
    }
    if (!fn) return ok();
    return fn(window, origin, command);
  }
};

namespace {

HttpResponse answer_json(bool ok, Json value) {
  Json body = Json::object();
  body["ok"] = ok;
  body[ok ? "value" : "error"] = std::move(value);
  return HttpResponse::json(200, body);
}

bool is_octet_stream(const HttpRequest& request) {
  auto type = request.header("content-type");
  if (!type) return false;
  std::string_view t = *type;
  auto semi = t.find(';');
  t = t.substr(0, semi);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  std::string lower(t);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "application/octet-stream";
}

bool all_space(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// One event as a server-sent-events record. Names are ours, but a line break
// in one would end the record early, so it cannot pass.
std::string sse_record(const platform::Event& event) {
  std::string name = event.name;
  for (auto& c : name) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return fmt::format("event: {}\ndata: {}\n\n", name, dump_compact(event.payload));
}

}  // namespace

IpcTransport::IpcTransport(commands::Router& router, platform::Shell& shell, std::string token) {
  auto cookie = http_api::random_hex_token();
  // Without randomness for the cookie, the cookie route stays closed; the
  // bearer header still works.
  state_ = std::make_shared<State>(router, shell, std::move(token), cookie ? *cookie : std::string());
}

IpcTransport::~IpcTransport() = default;

const std::string& IpcTransport::token() const { return state_->token; }

void IpcTransport::set_authorizer(Authorizer authorizer) {
  std::lock_guard lock(state_->mu);
  state_->authorizer = std::move(authorizer);
}

void IpcTransport::hold_until_ready(std::chrono::milliseconds max_wait) {
  {
    std::lock_guard lock(state_->latch_mu);
    state_->ready = false;
  }
  std::weak_ptr<State> weak = state_;
  rt::after(max_wait, [weak, max_wait] {
    auto state = weak.lock();
    if (state && state->open_latch()) {
      log::linef("shell", "start-up not ready after {} ms; commands go ahead", max_wait.count());
    }
  });
}

void IpcTransport::mark_ready() { (void)state_->open_latch(); }

void IpcTransport::install(http_api::HttpServer& server) {
  state_->server = &server;
  auto state = state_;

  http_api::RouteOptions invoke_options;
  invoke_options.body_limit = kIpcBodyLimit;
  invoke_options.guard = [state](const HttpRequest& r) { return state->check(r, true); };
  server.add_async_route(
      "POST", "/ipc/invoke/:command", [state](HttpRequest request, http_api::Respond respond) {
        commands::Call call;
        call.command = request.params["command"];
        call.window = request.header("x-kyv-window").value_or("main");
        if (call.window.empty()) call.window = "main";
        if (is_octet_stream(request)) {
          call.payload = commands::Bytes{std::move(request.body)};
        } else if (all_space(request.body)) {
          call.payload = Json::object();
        } else {
          auto parsed = parse_json(request.body);
          if (!parsed) {
            respond(HttpResponse::text(400, fmt::format("invalid JSON body: {}", parsed.error())));
            return;
          }
          call.payload = std::move(*parsed);
        }
        state->when_ready([state, call = std::move(call), origin = request.header("origin"),
                           respond]() mutable {
          if (auto allowed = state->authorize(call.window, origin, call.command); !allowed) {
            respond(answer_json(false, allowed.error()));
            return;
          }
          state->router.dispatch(std::move(call), [respond](commands::Answer answer) {
            respond(answer_json(answer.ok, std::move(answer.value)));
          });
        });
      },
      invoke_options);

  http_api::RouteOptions session_options;
  session_options.guard = [state](const HttpRequest& r) { return state->check(r, false); };
  server.add_async_route(
      "POST", "/ipc/session",
      [state](HttpRequest, http_api::Respond respond) {
        if (state->cookie_value.empty()) {
          respond(HttpResponse::text(500, "no session cookie available"));
          return;
        }
        HttpResponse r = HttpResponse::empty(204);
        r.headers.emplace_back("set-cookie",
                               fmt::format("{}={}; HttpOnly; SameSite=Strict; Path=/ipc",
                                           kIpcCookieName, state->cookie_value));
        r.headers.emplace_back("cache-control", "no-store");
        respond(std::move(r));
      },
      session_options);

  http_api::RouteOptions events_options;
  events_options.guard = [state](const HttpRequest& r) { return state->check(r, true); };
  server.add_stream_route(
      "/ipc/events",
      [state](const HttpRequest&, std::shared_ptr<http_api::StreamSink> sink) {
        auto id = state->shell.subscribe(
            [sink](const platform::Event& event) { sink->send(sse_record(event)); });
        return std::function<void()>([state, id] { state->shell.unsubscribe(id); });
      },
      events_options);
}

Result<fs::path> write_ipc_session_file(const fs::path& dir, uint16_t port,
                                        const std::string& token) {
  Json record = Json::object();
  record["pid"] = static_cast<int64_t>(::getpid());
  record["port"] = port;
  record["token"] = token;
  record["baseUrl"] = fmt::format("http://127.0.0.1:{}", port);
  auto path = dir / std::string(kIpcSessionFileName);
  KYV_TRY_VOID(write_private_file_atomic(path, record.dump(2)));
  return path;
}

}  // namespace kyv::app
