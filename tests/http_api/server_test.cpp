#include "http_api/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "core/http.h"
#include "http_api/http_api.h"
#include "support/local_http.h"
#include "support/temp_env.h"

namespace kyv::http_api {
namespace {

// Sends raw bytes on a fresh connection and returns everything the server
// writes back until it closes (at most 10 s).
std::string exchange_raw(uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "socket failed";
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size())) {
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
  }
  ::close(fd);
  return reply;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = server_.bind(0);
    ASSERT_TRUE(bound) << bound.error();
    port_ = *bound;
  }

  void start() { ASSERT_TRUE(server_.start()); }

  http::Response call(std::string method, std::string target, http::Headers headers = {},
                      std::string body = {}) {
    return kyv::testing::send_local(port_, std::move(method), target, std::move(headers), std::move(body),
                                    std::chrono::seconds(10));
  }

  HttpServer server_;
  uint16_t port_ = 0;
};

TEST_F(ServerTest, RoutesByMethodAndPathWithParameters) {
  server_.add_route("GET", "/api/items/:id", [](const HttpRequest& r) {
    return HttpResponse::json(200, Json{{"id", r.params.at("id")}, {"q", r.query}});
  });
  server_.add_route("POST", "/api/items/:id", [](const HttpRequest& r) {
    return HttpResponse::text(201, r.body);
  });
  start();

  auto got = call("GET", "/api/items/a%20b?x=1");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"id":"a b","q":"x=1"})");
  EXPECT_EQ(call("POST", "/api/items/7", {}, "hello").body, "hello");

  // HEAD is answered by the GET route, without the body.
  auto head = call("HEAD", "/api/items/7");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), "17");  // {"id":"7","q":""}

  // Known path, other method; a parameter never matches an empty segment.
  EXPECT_EQ(call("DELETE", "/api/items/7").status, 405);
  EXPECT_EQ(call("GET", "/api/items/").status, 404);
}

TEST_F(ServerTest, ApiPathsNeverFallThroughToAssets) {
  std::atomic<int> asset_calls{0};
  server_.set_asset_handler([&](const HttpRequest& r) -> std::optional<HttpResponse> {
    ++asset_calls;
    if (r.path == "/index.html") return HttpResponse::text(200, "<html>");
    return std::nullopt;
  });
  start();

  EXPECT_EQ(call("GET", "/index.html").body, "<html>");
  EXPECT_EQ(call("GET", "/missing.js").status, 404);
  for (auto path : {"/api/unknown", "/ipc/unknown", "/api", "/ipc"}) {
    auto r = call("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "") << path;
  }
  EXPECT_EQ(asset_calls, 2);
}

TEST_F(ServerTest, RefusesForeignHostOnEveryPath) {
  server_.add_route("GET", "/api/x", [](const HttpRequest&) { return HttpResponse::text(200, "x"); });
  server_.set_asset_handler([](const HttpRequest&) { return HttpResponse::text(200, "page"); });
  start();

  struct Case {
    std::string host;
    int status;
  };
  std::vector<Case> cases = {
      {fmt::format("127.0.0.1:{}", port_), 200},
      {fmt::format("localhost:{}", port_), 200},
      {fmt::format("LOCALHOST:{}", port_), 200},
      {"evil.example", 403},
      {fmt::format("evil.example:{}", port_), 403},
      {"127.0.0.1", 403},
      {fmt::format("127.0.0.1:{}", port_ + 1), 403},
  };
  for (auto& c : cases) {
    for (auto path : {"/api/x", "/index.html"}) {
      EXPECT_EQ(call("GET", path, {{"Host", c.host}}).status, c.status) << c.host << path;
    }
  }
}

TEST_F(ServerTest, GuardRunsBeforeBodyAndLimitIsPerRoute) {
  std::atomic<int> handled{0};
  RouteOptions small;
  small.body_limit = 16;
  small.guard = [](const HttpRequest& r) -> std::optional<HttpResponse> {
    if (r.header("x-key") != "yes") return HttpResponse::empty(401);
    return std::nullopt;
  };
  server_.add_route("POST", "/api/small", [&](const HttpRequest& r) {
    ++handled;
    return HttpResponse::text(200, r.body);
  }, small);
  start();

  EXPECT_EQ(call("POST", "/api/small", {}, "tiny").status, 401);
  EXPECT_EQ(call("POST", "/api/small", {{"X-Key", "yes"}}, std::string(16, 'a')).status, 200);
  EXPECT_EQ(call("POST", "/api/small", {{"X-Key", "yes"}}, std::string(17, 'a')).status, 413);
  // Without a declared length the limit still holds while reading.
  EXPECT_EQ(call("POST", "/api/small", {{"X-Key", "yes"}, {"Transfer-Encoding", "chunked"}},
                 std::string(64, 'a'))
                .status,
            413);
  EXPECT_EQ(handled, 1);
}

TEST_F(ServerTest, LargeBodiesMeetTheirRoutesLimitAndAreAlwaysAnswered) {
  RouteOptions big;
  big.body_limit = 8 * 1024 * 1024;
  server_.add_route("POST", "/api/big", [](const HttpRequest& r) {
    return HttpResponse::text(200, std::to_string(r.body.size()));
  }, big);
  server_.add_route("POST", "/api/open", [](const HttpRequest& r) {
    return HttpResponse::text(200, std::to_string(r.body.size()));
  });
  start();
  const std::string three_mib(3 * 1024 * 1024, 'a');
  EXPECT_EQ(call("POST", "/api/big", {}, three_mib).body, std::to_string(three_mib.size()));
  EXPECT_EQ(call("POST", "/api/open", {}, three_mib).status, 413);
  EXPECT_EQ(call("POST", "/api/big", {}, std::string(9 * 1024 * 1024, 'a')).status, 413);
  // Declared only: refused on the header alone, with an answer.
  EXPECT_EQ(status_line(exchange_raw(
                port_, fmt::format("POST /api/big HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                   "Content-Length: 99999999999999\r\n\r\nabc",
                                   port_))),
            "HTTP/1.1 413 Payload Too Large");
}

TEST_F(ServerTest, MalformedRequestsAreAnswered400) {
  server_.add_route("POST", "/api/x", [](const HttpRequest& r) { return HttpResponse::text(200, r.body); });
  server_.set_asset_handler([](const HttpRequest&) { return HttpResponse::text(200, "page"); });
  start();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port_);
  struct Case {
    std::string name;
    std::string request;
  };
  std::vector<Case> cases = {
      {"bad version", "GET /api/x HTTP/9\r\n" + host + "\r\n"},
      {"header without colon", "GET /api/x HTTP/1.1\r\n" + host + "NoColonHere\r\n\r\n"},
      {"negative length", "POST /api/x HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n"},
      {"length beyond 64 bits", "POST /api/x HTTP/1.1\r\n" + host +
                                    "Content-Length: 999999999999999999999999\r\n\r\n"},
      {"conflicting lengths",
       "POST /api/x HTTP/1.1\r\n" + host + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd"},
      {"length with chunked", "POST /api/x HTTP/1.1\r\n" + host +
                                  "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"},
      {"bad chunk size",
       "POST /api/x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
      {"two hosts", "GET /index.html HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n"},
      {"absolute target", fmt::format("GET http://127.0.0.1:{}/index.html HTTP/1.1\r\n", port_) + host + "\r\n"},
      {"authority target", fmt::format("GET 127.0.0.1:{} HTTP/1.1\r\n", port_) + host + "\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(status_line(exchange_raw(port_, c.request)), "HTTP/1.1 400 Bad Request") << c.name;
  }
  // The well-formed neighbour still works.
  EXPECT_EQ(status_line(exchange_raw(port_, "POST /api/x HTTP/1.1\r\n" + host +
                                                "Connection: close\r\nContent-Length: 3\r\n\r\nabc")),
            "HTTP/1.1 200 OK");
}

// Runs in a child process (it lowers the descriptor limit): with every
// descriptor taken the server pauses accepting, says so once, and answers
// again as soon as descriptors are free. Exits 0 when it answered.
[[noreturn]] void exhaust_descriptors_then_request() {
  HttpServer server;
  server.add_route("GET", "/api/x", [](const HttpRequest&) { return HttpResponse::text(200, "x"); });
  auto port = server.bind(0);
  if (!port || !server.start()) std::_Exit(2);
  rlimit limit{64, 64};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
  // Connections from this same process use up the rest.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(*port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> held;
  for (;;) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    held.push_back(fd);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
  }
  ::usleep(500 * 1000);  // the server meets the shortage meanwhile
  for (int fd : held) ::close(fd);
  const std::string reply = exchange_raw(
      *port, fmt::format("GET /api/x HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", *port));
  std::_Exit(status_line(reply) == "HTTP/1.1 200 OK" ? 0 : 4);
}

TEST(ServerDescriptors, AcceptPausesWhileOutOfDescriptorsAndRecovers) {
#if defined(KYV_SANITIZED_BUILD)
  // The sanitizers test memory through a pipe of their own, which cannot be
  // made while every descriptor is taken: they would report every check.
  GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exhaust_descriptors_then_request(), ::testing::ExitedWithCode(0),
              "out of file descriptors; pausing new connections\n(.|\n)*accepting connections again");
}

TEST_F(ServerTest, CorsRoutesAnswerPreflightAndCarryTheHeader) {
  RouteOptions cors;
  cors.cors = true;
  cors.guard = [](const HttpRequest&) -> std::optional<HttpResponse> {
    return HttpResponse::empty(401);
  };
  server_.add_route("GET", "/api/host/v1/manifest", [](const HttpRequest&) {
    return HttpResponse::empty(200);
  }, cors);
  start();

  auto pre = call("OPTIONS", "/api/host/v1/manifest",
                  {{"Origin", "http://elsewhere"}, {"Access-Control-Request-Method", "GET"}});
  EXPECT_EQ(pre.status, 200);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "*");
  EXPECT_EQ(pre.header("access-control-allow-methods"), "GET,POST,OPTIONS");
  EXPECT_EQ(pre.header("access-control-allow-headers"), "authorization,content-type");

  auto denied = call("GET", "/api/host/v1/manifest", {{"Origin", "http://elsewhere"}});
  EXPECT_EQ(denied.status, 401);
  EXPECT_EQ(denied.header("access-control-allow-origin"), "*");
}

TEST_F(ServerTest, AsyncAnswerFromAnotherThreadAndDroppedAnswerIs500) {
  server_.add_async_route("GET", "/api/later", [](HttpRequest, Respond respond) {
    std::thread([respond] { respond(HttpResponse::text(200, "later")); }).detach();
  });
  server_.add_async_route("GET", "/api/dropped", [](HttpRequest, Respond) {});
  start();
  EXPECT_EQ(call("GET", "/api/later").body, "later");
  EXPECT_EQ(call("GET", "/api/dropped").status, 500);
}

TEST_F(ServerTest, StreamDeliversChunksUntilTheClientLeaves) {
  std::mutex mu;
  std::condition_variable cv;
  std::shared_ptr<StreamSink> sink;
  bool ended = false;
  server_.add_stream_route("/api/stream", [&](const HttpRequest&, std::shared_ptr<StreamSink> s) {
    {
      std::lock_guard lock(mu);
      sink = s;
      cv.notify_all();
    }
    return std::function<void()>([&] {
      std::lock_guard lock(mu);
      ended = true;
      cv.notify_all();
    });
  });
  start();

  std::thread pusher([&] {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return sink != nullptr; });
    sink->send("data: 1\n\n");
    sink->send("data: 2\n\n");
  });
  std::string received;
  http::Request req;
  req.url = fmt::format("http://127.0.0.1:{}/api/stream", port_);
  req.overall_timeout = std::chrono::seconds(10);
  auto res = http::send_streaming(
      req, [](int status, const http::Headers&) { return status == 200; },
      [&](std::string_view bytes) {
        received += bytes;
        return received.find("data: 2\n\n") == std::string::npos;
      });
  pusher.join();
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->header("content-type"), "text/event-stream");
  EXPECT_EQ(received, "data: 1\n\ndata: 2\n\n");

  // The client hung up: the stream's end runs.
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return ended; }));
}

TEST(HttpApi, PreferredPortReadsKyvApiPort) {
  testing::TempEnv env;
  struct Case {
    std::optional<std::string> value;
    uint16_t port;
  };
  std::vector<Case> cases = {
      {std::nullopt, 9527}, {"8080", 8080}, {"+8081", 8081}, {"0", 0},
      {"65535", 65535},     {"65536", 9527}, {" 8080", 9527}, {"80a", 9527},
      {"", 9527},           {"+", 9527},     {"-1", 9527},
  };
  for (auto& c : cases) {
    env.set("KYV_API_PORT", c.value);
    EXPECT_EQ(preferred_http_api_port(), c.port) << c.value.value_or("<unset>");
  }
}

TEST(HttpApi, BearerTokenIsStableHexAndBootstrapCarriesIt) {
  auto a = host_http_bearer_token();
  auto b = host_http_bearer_token();
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*random_hex_token(), *random_hex_token());

  detail::record_bound_port(40123);
  detail::record_bound_port(40124);  // the first value wins
  auto boot = host_http_bootstrap();
  ASSERT_TRUE(boot);
  EXPECT_EQ(boot->dump(),
            fmt::format(R"({{"baseUrl":"http://127.0.0.1:40123","bearerToken":"{}","protocolVersion":1}})",
                        *a));
}

TEST(HttpApi, ConstantTimeEquals) {
  EXPECT_TRUE(constant_time_equals("abc", "abc"));
  EXPECT_FALSE(constant_time_equals("abc", "abd"));
  EXPECT_FALSE(constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(constant_time_equals("", "a"));
}

TEST(HttpApi, HostTokenCheck) {
  const std::string token = *host_http_bearer_token();
  auto with = [](std::optional<std::string> value) {
    HttpRequest request;
    if (value) request.headers.emplace_back("authorization", *value);
    return request;
  };
  EXPECT_TRUE(host_token_matches(with("Bearer " + token)));
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("bearer " + token),
        std::optional<std::string>("Bearer  " + token), std::optional<std::string>("Bearer " + token + "\t"),
        std::optional<std::string>("Bearer " + token.substr(1)), std::optional<std::string>(token)}) {
    EXPECT_FALSE(host_token_matches(with(value))) << value.value_or("<none>");
  }
  auto guard = host_token_guard();
  EXPECT_FALSE(guard(with("Bearer " + token)));
  const auto refused = guard(with(std::nullopt));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401u);
}

}  // namespace
}  // namespace kyv::http_api
