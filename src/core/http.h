// HTTP client: blocking requests over libcurl, whole or streamed.
//
// One call is one transfer on the calling thread. Proxies come from the
// environment (http_proxy, https_proxy, no_proxy, as libcurl reads them;
// loopback addresses always go direct), TLS goes through OpenSSL with the
// system trust store, and only http and https are spoken, redirects included.
//
// Failures are texts meant to be shown and classified by callers:
// - a cancel, or a close of the token, gives exactly "cancelled";
// - every time-out contains "timed out";
// - a transport failure before any response starts with
//   "error sending request for url (<url without query>): ";
// - a failure after the response began starts with "error reading response body: ".
// A non-success status is not a failure: the Response carries it, with its body.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/result.h"

namespace kyv::http {

// Header lines in order, duplicates kept.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent for any method when non-empty, and always for POST/PUT/PATCH
  std::chrono::milliseconds connect_timeout{30'000};
  // Longest stretch without a received byte; zero means no limit.
  std::chrono::milliseconds idle_read_timeout{0};
  // Bound on the whole transfer.
  std::optional<std::chrono::milliseconds> overall_timeout;
  std::optional<CancelToken> cancel;
  bool follow_redirects = true;
  long max_redirects = 10;
  // Largest body kept in a Response; zero means no limit. Bodies handed to a
  // streaming chunk callback are not kept and not counted.
  size_t max_response_size = 256u << 20;
};

struct Response {
  int status = 0;
  std::string reason;  // reason phrase; the standard one when the server sent none (HTTP/2)
  Headers headers;     // names lower-cased, in arrival order
  std::string body;

  bool success() const { return status >= 200 && status < 300; }
  // First header of that name (any case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

// Sends the request and reads the whole response.
Result<Response> send(const Request& request);

// Called once with the final response's status and headers (after redirects),
// before any chunk. Return false to stop the transfer.
using OnHeaders = std::function<bool(int status, const Headers& headers)>;
// Called with body bytes as they arrive. Return false to stop the transfer.
using OnChunk = std::function<bool(std::string_view bytes)>;

// Sends the request and hands a success (2xx) body to `on_chunk` as it
// arrives; the returned Response then has an empty body. Any other status has
// its body collected whole into the Response instead, so a caller can read an
// error reply without parsing a stream. A transfer stopped by a callback that
// returned false is not a failure: the Response holds what was known then.
// An empty `on_chunk` keeps a success body in the Response, as `send` does.
Result<Response> send_streaming(const Request& request, const OnHeaders& on_headers,
                                const OnChunk& on_chunk);

// The standard reason phrase of a status ("Too Many Requests" for 429), or "".
std::string_view canonical_reason(int status);

// A multipart/form-data body (file uploads with form fields).
class MultipartForm {
 public:
  MultipartForm();  // picks a random boundary

  void add_field(std::string name, std::string value);
  void add_file(std::string name, std::string filename, std::string content_type,
                std::string bytes);

  // "multipart/form-data; boundary=..."
  std::string content_type() const;
  std::string body() const;
  // Sets the request's body and Content-Type header (replacing one already set).
  void attach_to(Request& request) const;

 private:
  struct Part {
    std::string name;
    std::optional<std::string> filename;
    std::string content_type;
    std::string data;
  };
  std::string boundary_;
  std::vector<Part> parts_;
};

}  // namespace kyv::http
