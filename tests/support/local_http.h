// One request to a test server on this machine.
//
// Header only, like the other support pieces that reach past core.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/http.h"
#include "support/time_scale.h"

namespace kyv::testing {

// `target` is the path and query on 127.0.0.1:`port`. A request that cannot
// be sent is a test failure and gives an empty response.
inline http::Response send_local(uint16_t port, std::string method, std::string_view target,
                                 http::Headers headers = {}, std::string body = {},
                                 std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  http::Request request;
  request.method = std::move(method);
  request.url = fmt::format("http://127.0.0.1:{}{}", port, target);
  request.headers = std::move(headers);
  request.body = std::move(body);
  if (timeout) request.overall_timeout = scaled(*timeout);
  auto response = http::send(request);
  EXPECT_TRUE(response) << (response ? "" : response.error());
  return response ? *response : http::Response{};
}

}  // namespace kyv::testing
