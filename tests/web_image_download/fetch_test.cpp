#include <gtest/gtest.h>

#include <string>

#include "support/fake_model_server.h"
#include "web_image_download/image_types.h"
#include "web_image_download/web_image_download.h"

namespace kyv::web_image_download {
namespace {

using kyv::testing::FakeReply;
using kyv::testing::FakeRequest;

class FetchImageTest : public ::testing::Test {
 protected:
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", server_.port(), path); }
  kyv::testing::FakeModelServer server_;
};

TEST_F(FetchImageTest, AnswersAndErrors) {
  const std::string png("\x89PNG\r\n\x1a\nrest", 12);
  server_.set_default("GET /a.png", FakeReply::bytes(png, "image/png"));
  server_.set_default("GET /page", FakeReply::bytes("<html></html>", "text/html; charset=utf-8"));
  server_.set_default("GET /empty", FakeReply::bytes("", "image/png"));
  FakeReply missing = FakeReply::bytes("gone", "text/plain");
  missing.status = 404;
  server_.set_default("GET /missing", missing);
  server_.set_default("GET /huge", FakeReply::bytes(std::string(kMaxImageBytes + 1000, 'x'), "image/png"));

  auto ok = fetch_session_image_bytes_http_opts(url("/page-of-a"), url("/a.png?x=1"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->bytes, png);
  EXPECT_EQ(ok->content_type, "image/png");
  EXPECT_EQ(server_.requests("GET /a.png").at(0).header("referer"), url("/page-of-a"));

  EXPECT_EQ(fetch_session_image_bytes_http_opts(std::nullopt, url("/page")).error(), "响应为 HTML");
  EXPECT_EQ(fetch_session_image_bytes_http_opts(std::nullopt, url("/empty")).error(), "empty body");
  EXPECT_EQ(fetch_session_image_bytes_http_opts(std::nullopt, url("/missing")).error(), "HTTP 404");
  EXPECT_FALSE(fetch_session_image_bytes_http_opts(std::nullopt, "ftp://127.0.0.1/a.png"));
  EXPECT_FALSE(fetch_session_image_bytes_http_opts(std::nullopt, "file:///etc/passwd"));

  // Reading stops one byte past the largest picture accepted.
  auto huge = fetch_session_image_bytes_http_opts(std::nullopt, url("/huge"));
  ASSERT_TRUE(huge) << huge.error();
  EXPECT_EQ(huge->bytes.size(), kMaxFetchedImageBytes);
}

TEST_F(FetchImageTest, RefusedRefererFallsBackToOriginThenNone) {
  const std::string jpg("\xFF\xD8\xFF\xE0jpeg", 8);
  // Only a request without a Referer is served.
  server_.set_default("GET /hot.jpg", [jpg](const FakeRequest& request) {
    if (request.header("referer")) {
      FakeReply refused = FakeReply::bytes("no", "text/plain");
      refused.status = 403;
      return refused;
    }
    return FakeReply::bytes(jpg, "image/jpeg");
  });
  auto got = fetch_session_image_bytes_http_opts(url("/articles/1?x=2#c"), url("/hot.jpg"));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->bytes, jpg);
  auto requests = server_.requests("GET /hot.jpg");
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("referer"), url("/articles/1?x=2#c"));
  EXPECT_EQ(requests[1].header("referer"), url("/"));
  EXPECT_FALSE(requests[2].header("referer"));

  // When every attempt is refused, the last status is the error.
  server_.set_default("GET /never.jpg", [](const FakeRequest&) {
    FakeReply refused = FakeReply::bytes("no", "text/plain");
    refused.status = 401;
    return refused;
  });
  EXPECT_EQ(fetch_session_image_bytes_http_opts(url("/p"), url("/never.jpg")).error(), "HTTP 401");
  EXPECT_EQ(server_.requests("GET /never.jpg").size(), 3u);
}

}  // namespace
}  // namespace kyv::web_image_download
