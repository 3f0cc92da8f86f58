// A loopback server carrying the IPC transport over a command router: the
// commands as the front end reaches them, and the requests a test sends.
//
// Header only: the support library links core alone; the test programs that
// include this link the server and the transport.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "app/ipc_transport.h"
#include "commands/router.h"
#include "core/json.h"
#include "core/result.h"
#include "http_api/server.h"
#include "platform/shell.h"
#include "support/local_http.h"

namespace kyv::testing {

inline constexpr std::string_view kIpcToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class LoopbackIpc {
 public:
  LoopbackIpc(commands::Router& router, platform::Shell& shell, std::string token = std::string(kIpcToken))
      : token_(std::move(token)), ipc_(router, shell, token_) {}
  ~LoopbackIpc() { server_.stop(); }
  LoopbackIpc(const LoopbackIpc&) = delete;
  LoopbackIpc& operator=(const LoopbackIpc&) = delete;

  // Binds a free port, installs the transport and starts serving. Routes of
  // the test's own go on `server()` before this.
  Result<void> start() {
    KYV_TRY(port_, server_.bind(0));
    ipc_.install(server_);
    return server_.start();
  }
  void stop() { server_.stop(); }

  http_api::HttpServer& server() { return server_; }
  uint16_t port() const { return port_; }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

  // One request with the IPC token (unless `with_token` is false) and, when
  // there is a body, a JSON content type. A request that cannot be sent is a
  // test failure and gives an empty response.
  http::Response send(std::string method, std::string_view path, std::string body = {}, bool with_token = true,
                      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
    http::Headers headers;
    if (with_token) headers.emplace_back("authorization", fmt::format("Bearer {}", token_));
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    return send_local(port_, std::move(method), path, std::move(headers), std::move(body), timeout);
  }

  // The whole answer object of one invoke ({"ok", "value"|"error"}); null
  // when the request failed.
  Json answer(std::string_view command, std::string body,
              std::optional<std::chrono::milliseconds> timeout = std::nullopt) const {
    const http::Response response =
        send("POST", fmt::format("/ipc/invoke/{}", command), std::move(body), true, timeout);
    EXPECT_EQ(response.status, 200) << response.body;
    if (response.status != 200) return nullptr;
    return Json::parse(response.body);
  }

  // The value of an invoke that should succeed.
  Json value(std::string_view command, std::string body) const {
    const Json answer = this->answer(command, std::move(body));
    if (answer.is_null()) return nullptr;
    EXPECT_EQ(answer.value("ok", Json()), true) << command << ": " << answer.dump();
    return answer.contains("value") ? answer["value"] : Json();
  }

 private:
  std::string token_;
  http_api::HttpServer server_;
  app::IpcTransport ipc_;
  uint16_t port_ = 0;
};

}  // namespace kyv::testing
