#include "http_api/http_api.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <atomic>
#include <mutex>

#include "core/env.h"
#include "core/log.h"

namespace kyv::http_api {

namespace {

std::atomic<int32_t> g_bound_port{-1};

}  // namespace

Result<std::string> random_hex_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    char buf[256];
    ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
    return fail(buf);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
  OPENSSL_cleanse(bytes, sizeof bytes);
  return out;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  // Only the length leaks, and every token we compare has a fixed length.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

Result<std::string> host_http_bearer_token() {
  static const Result<std::string> token = []() -> Result<std::string> {
    auto made = random_hex_token();
    if (!made) return fail(fmt::format("generate Host HTTP token: {}", made.error()));
    return made;
  }();
  return token;
}

bool host_token_matches(const HttpRequest& request) {
  const auto value = request.header("authorization");
  if (!value || value->empty()) return false;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  constexpr std::string_view kBearer = "Bearer ";
  if (!std::string_view(*value).starts_with(kBearer)) return false;
  const auto token = host_http_bearer_token();
  return token && constant_time_equals(std::string_view(*value).substr(kBearer.size()), *token);
}

HttpResponse host_unauthorized() {
  return HttpResponse::json(401, Json{{"error", {{"code", "UNAUTHORIZED_DEVICE"}, {"message", "invalid Host API token"}}}});
}

Guard host_token_guard() {
  return [](const HttpRequest& request) -> std::optional<HttpResponse> {
    if (host_token_matches(request)) return std::nullopt;
    return host_unauthorized();
  };
}

std::optional<uint16_t> bound_http_api_port() {
  int32_t p = g_bound_port.load();
  if (p < 0) return std::nullopt;
  return static_cast<uint16_t>(p);
}

void detail::record_bound_port(uint16_t port) {
  int32_t expected = -1;
  g_bound_port.compare_exchange_strong(expected, port);
}

uint16_t preferred_http_api_port() {
  auto value = env::get("KYV_API_PORT");
  if (!value) return kDefaultApiPort;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || v.size() > 5) return kDefaultApiPort;
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return kDefaultApiPort;
    n = n * 10 + static_cast<uint32_t>(c - '0');
  }
  if (n > 65535) return kDefaultApiPort;
  return static_cast<uint16_t>(n);
}

Result<Json> host_http_bootstrap() {
  uint16_t port = bound_http_api_port().value_or(preferred_http_api_port());
  KYV_TRY(auto token, host_http_bearer_token());
  Json out = Json::object();
  out["baseUrl"] = fmt::format("http://127.0.0.1:{}", port);
  out["bearerToken"] = token;
  out["protocolVersion"] = 1u;
  return out;
}

void register_core_routes(HttpServer& server) {
  server.add_async_route("GET", "/api/health", [](HttpRequest, Respond respond) {
    respond(HttpResponse::json(200, Json{{"status", "ok"}}));
  });
}

std::optional<uint16_t> spawn_http_api_server(HttpServer& server) {
  auto token = host_http_bearer_token();
  if (!token) {
    log::line("http_api", token.error());
    return std::nullopt;
  }
  const uint16_t preferred = preferred_http_api_port();
  const uint16_t last =
      static_cast<uint16_t>(std::min<uint32_t>(uint32_t{preferred} + kPortSearchSpan, 65535));
  std::optional<uint16_t> bound;
  std::string last_error;
  for (uint32_t p = preferred; p <= last; ++p) {
    auto r = server.bind(static_cast<uint16_t>(p));
    if (r) {
      bound = *r;
      break;
    }
    last_error = r.error();
  }
  if (!bound) {
    log::line("http_api", fmt::format("无法绑定 Host HTTP 端口 {}..{}: {}", preferred, last, last_error));
    return std::nullopt;
  }
  detail::record_bound_port(*bound);
  // Port 0 asks the system for any free port: that is not a taken port.
  if (preferred != 0 && *bound != preferred) {
    log::line("http_api", fmt::format("首选端口 {} 被占用，改用 {}（可设 KYV_API_PORT 避开冲突）",
                                      preferred, *bound));
  }
  log::line("http_api", fmt::format("listening on http://127.0.0.1:{}", *bound));
  if (auto started = server.start(); !started) {
    log::line("http_api", fmt::format("server error: {}", started.error()));
    return std::nullopt;
  }
  return bound;
}

}  // namespace kyv::http_api
