#include "app/ipc_transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "commands/router.h"
#include "core/http.h"
#include "http_api/server.h"
#include "platform/headless_shell.h"
#include "support/local_http.h"

namespace kyv::app {
namespace {

const std::string kToken(64, 'a');

// A real transport on a real loopback server, with one command whose handler
// records what reached it.
class IpcTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router_.set_handler("get_kxserver_session", [this](commands::Call& call) -> Result<Json> {
      std::lock_guard lock(mu_);
      seen_window_ = call.window;
      if (auto* bytes = std::get_if<commands::Bytes>(&call.payload)) {
        seen_ = "bytes:" + bytes->data;
      } else {
        seen_ = "json:" + std::get<Json>(call.payload).dump();
      }
      return Json{{"echo", true}};
    });
    auto port = server_.bind(0);
    ASSERT_TRUE(port);
    port_ = *port;
    ipc_.install(server_);
    ASSERT_TRUE(server_.start());
  }

  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  http::Response post(std::string path, http::Headers headers, std::string body = {}) {
    return kyv::testing::send_local(port_, "POST", path, std::move(headers), std::move(body),
                                    std::chrono::seconds(10));
  }

  static http::Headers bearer(http::Headers more = {}) {
    more.emplace_back("Authorization", "Bearer " + kToken);
    return more;
  }

  platform::HeadlessShell shell_;
  ManagedStates states_;
  commands::Router router_{&shell_, &states_};
  http_api::HttpServer server_;
  IpcTransport ipc_{router_, shell_, kToken};
  uint16_t port_ = 0;

  std::mutex mu_;
  std::string seen_;         // guarded by mu_
  std::string seen_window_;  // guarded by mu_
};

TEST_F(IpcTransportTest, TokenAndOriginDecideAccess) {
  struct Case {
    http::Headers headers;
    int status;
  };
  const std::string own = fmt::format("http://localhost:{}", port_);
  std::vector<Case> cases = {
      {{}, 401},
      {{{"Authorization", "Bearer " + std::string(64, 'b')}}, 401},
      {{{"Authorization", "Bearer " + kToken + "a"}}, 401},
      {{{"Authorization", kToken}}, 401},
      {bearer(), 200},
      {bearer({{"Origin", own}}), 200},
      {bearer({{"Origin", fmt::format("http://127.0.0.1:{}", port_)}}), 200},
      {bearer({{"Origin", "http://evil.example"}}), 403},
      {bearer({{"Origin", "null"}}), 403},
      {bearer({{"Origin", fmt::format("https://localhost:{}", port_)}}), 403},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(post("/ipc/invoke/get_kxserver_session", cases[i].headers).status, cases[i].status)
        << "case " << i;
  }
}

TEST_F(IpcTransportTest, SessionCookieStandsInForTheBearerHeader) {
  EXPECT_EQ(post("/ipc/session", {}).status, 401);
  auto session = post("/ipc/session", bearer());
  ASSERT_EQ(session.status, 204);
  auto cookie = session.header("set-cookie").value_or("");
  ASSERT_TRUE(cookie.starts_with("kyv_ipc=")) << cookie;
  EXPECT_NE(cookie.find("; HttpOnly; SameSite=Strict; Path=/ipc"), std::string::npos) << cookie;
  auto pair = cookie.substr(0, cookie.find(';'));
  // The cookie is not the token itself.
  EXPECT_EQ(pair.find(kToken), std::string::npos);

  EXPECT_EQ(post("/ipc/invoke/get_kxserver_session", {{"Cookie", "other=1; " + pair}}).status, 200);
  EXPECT_EQ(post("/ipc/invoke/get_kxserver_session", {{"Cookie", "kyv_ipc=forged"}}).status, 401);
  // The cookie does not mint further cookies.
  EXPECT_EQ(post("/ipc/session", {{"Cookie", pair}}).status, 401);
}

TEST_F(IpcTransportTest, InvokeCarriesPayloadAndWindowAndWrapsTheAnswer) {
  auto json = post("/ipc/invoke/get_kxserver_session", bearer({{"X-Kyv-Window", "rag-1"}}),
                   R"({"a":1})");
  EXPECT_EQ(json.body, R"({"ok":true,"value":{"echo":true}})");
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(seen_, R"(json:{"a":1})");
    EXPECT_EQ(seen_window_, "rag-1");
  }

  std::string raw("\x00\xff\x01", 3);
  post("/ipc/invoke/get_kxserver_session",
       bearer({{"Content-Type", "application/octet-stream"}}), raw);
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(seen_, "bytes:" + raw);
    EXPECT_EQ(seen_window_, "main");
  }

  EXPECT_EQ(post("/ipc/invoke/no_such_command", bearer()).body,
            R"({"ok":false,"error":"Command no_such_command not found"})");
  EXPECT_EQ(post("/ipc/invoke/get_kxserver_session", bearer(), "{not json").status, 400);
}

TEST_F(IpcTransportTest, AuthorizerAnswersBeforeTheRouter) {
  ipc_.set_authorizer([](const std::string& window, const std::optional<std::string>&,
                         const std::string& command) -> Result<void> {
    if (window == "main") return ok();
    return fail(fmt::format("Command {} not allowed by ACL", command));
  });
  auto denied = post("/ipc/invoke/get_kxserver_session", bearer({{"X-Kyv-Window", "scraper-1-1"}}));
  EXPECT_EQ(denied.body, R"({"ok":false,"error":"Command get_kxserver_session not allowed by ACL"})");
  std::lock_guard lock(mu_);
  EXPECT_EQ(seen_, "");
}

TEST_F(IpcTransportTest, EventsStreamEveryEmittedEvent) {
  http::Request req;
  req.url = url("/ipc/events");
  req.headers = bearer();
  req.overall_timeout = std::chrono::seconds(10);
  std::string received;
  const std::string expected =
      "event: tasks-changed\ndata: {\"n\":1}\n\n"
      "event: a b\ndata: null\n\n";
  auto res = http::send_streaming(
      req,
      [&](int status, const http::Headers&) {
        if (status != 200) return false;
        shell_.emit("tasks-changed", Json{{"n", 1}});
        shell_.emit("a\nb", nullptr);  // a line break cannot split the record
        return true;
      },
      [&](std::string_view bytes) {
        received += bytes;
        return received.size() < expected.size();
      });
  ASSERT_TRUE(res) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(received, expected);

  req.headers = {};
  auto anonymous = http::send(req);
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
}

TEST_F(IpcTransportTest, HeldCallsWaitForReadinessThenRunInArrivalOrder) {
  ipc_.hold_until_ready(std::chrono::minutes(5));
  // Each call is sent once the one before it is queued behind the latch.
  std::vector<std::future<http::Response>> pending;
  for (int i = 0; i < 3; ++i) {
    pending.push_back(std::async(std::launch::async, [this, i] {
      return post("/ipc/invoke/get_kxserver_session", bearer(), fmt::format(R"({{"n":{}}})", i));
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(pending[0].wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    std::lock_guard lock(mu_);
    EXPECT_EQ(seen_, "");  // nothing reached the router yet
  }
  ipc_.mark_ready();
  for (auto& response : pending) EXPECT_EQ(response.get().body, R"({"ok":true,"value":{"echo":true}})");
  std::lock_guard lock(mu_);
  EXPECT_EQ(seen_, R"(json:{"n":2})");  // the last one sent ran last
}

TEST_F(IpcTransportTest, HeldCallsGoAheadWhenReadinessNeverComes) {
  ipc_.hold_until_ready(std::chrono::milliseconds(300));
  EXPECT_EQ(post("/ipc/invoke/get_kxserver_session", bearer()).body, R"({"ok":true,"value":{"echo":true}})");
}

}  // namespace
}  // namespace kyv::app
