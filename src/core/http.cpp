#include "core/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>

namespace kyv::http {

namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The library's (and its TLS library's) one-time set-up runs on the main
// thread while the program loads, before any thread of ours starts: set up
// from a pool thread, its per-thread state is tied to that thread.
[[maybe_unused]] const bool g_initialised_at_load = (global_init(), true);

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// The URL as it may appear in an error text: no credentials, query or
// fragment, since those may carry secrets.
std::string url_for_error(std::string_view url) {
  std::string_view rest = url;
  std::string scheme;
  if (auto p = rest.find("://"); p != std::string_view::npos) {
    scheme = std::string(rest.substr(0, p + 3));
    rest.remove_prefix(p + 3);
  }
  auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    rest.remove_prefix(at + 1);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return scheme + std::string(rest);
}

// Proxies come from the environment, but a loopback destination never goes
// through one: local services (and test servers) must be reachable as they are.
std::string no_proxy_list() {
  const char* env = std::getenv("no_proxy");
  if (env == nullptr || *env == '\0') env = std::getenv("NO_PROXY");
  std::string list = env != nullptr ? std::string(trim(env)) : std::string();
  if (list == "*") return list;
  if (!list.empty()) list += ",";
  list += "localhost,127.0.0.1,::1";
  return list;
}

// One easy handle and one multi handle per thread, reused so connections
// stay open between requests. A nested request on the same thread (from a
// callback) gets a fresh pair.
struct Handles {
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  bool busy = false;

  Handles() : easy(curl_easy_init()), multi(curl_multi_init()) {}
  ~Handles() {
    if (multi != nullptr) curl_multi_cleanup(multi);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
};

thread_local std::unique_ptr<Handles> tls_handles;

class HandleLease {
 public:
  HandleLease() {
    if (!tls_handles) tls_handles = std::make_unique<Handles>();
    if (!tls_handles->busy) {
      handles_ = tls_handles.get();
    } else {
      own_ = std::make_unique<Handles>();
      handles_ = own_.get();
    }
    handles_->busy = true;
  }
  ~HandleLease() {
    curl_easy_reset(handles_->easy);
    handles_->busy = false;
  }
  HandleLease(const HandleLease&) = delete;
  HandleLease& operator=(const HandleLease&) = delete;

  bool valid() const { return handles_->easy != nullptr && handles_->multi != nullptr; }
  CURL* easy() const { return handles_->easy; }
  CURLM* multi() const { return handles_->multi; }

 private:
  Handles* handles_ = nullptr;
  std::unique_ptr<Handles> own_;
};

// Lets a cancel on another thread wake the poll loop. The token may run its
// callback after we have unregistered it, so the callback only reaches the
// multi handle through this guarded pointer.
struct Waker {
  std::mutex mu;
  CURLM* multi = nullptr;  // guarded by mu; null once the transfer is over

  void wake() {
    std::lock_guard lock(mu);
    if (multi != nullptr) curl_multi_wakeup(multi);
  }
  void detach() {
    std::lock_guard lock(mu);
    multi = nullptr;
  }
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Transfer {
  const Request& request;
  const OnHeaders* on_headers = nullptr;  // set for streaming
  const OnChunk* on_chunk = nullptr;      // set for streaming

  Response response;
  bool got_status_line = false;
  bool headers_final = false;
  bool deliver_chunks = false;
  bool stopped_by_caller = false;
  bool too_large = false;
  std::optional<std::string> callback_error;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_upload = 0;

  explicit Transfer(const Request& r) : request(r) {}

  // The header block just ended: decide whether it is the final response
  // and, if so, tell a streaming caller. False stops the transfer.
  bool end_of_header_block() {
    int status = response.status;
    if (status >= 100 && status < 200) return true;  // interim reply; the real one follows
    if (request.follow_redirects && is_redirect(status) && response.header("location")) return true;
    return finalize_headers();
  }

  bool finalize_headers() {
    if (headers_final) return true;
    headers_final = true;
    if (response.reason.empty()) response.reason = std::string(canonical_reason(response.status));
    deliver_chunks = response.success() && on_chunk != nullptr && *on_chunk;
    if (on_headers == nullptr || !*on_headers) return true;
    bool go_on = guarded([&] { return (*on_headers)(response.status, response.headers); });
    last_activity = Clock::now();
    if (!go_on) stopped_by_caller = true;
    return go_on;
  }

  // Runs a caller's callback; an exception must not unwind through libcurl.
  template <class F>
  bool guarded(F&& f) {
    try {
      return f();
    } catch (const std::exception& e) {
      callback_error = fmt::format("request callback failed: {}", e.what());
    } catch (...) {
      callback_error = "request callback failed";
    }
    return false;
  }

  void header_line(std::string_view line) {
    last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      // A new response (interim, redirect or final): start over.
      got_status_line = true;
      response.headers.clear();
      response.reason.clear();
      std::string_view rest = trim(line);
      auto sp = rest.find(' ');
      rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
      auto sp2 = rest.find(' ');
      std::string_view code = rest.substr(0, sp2);
      response.status = std::atoi(std::string(code).c_str());
      if (sp2 != std::string_view::npos) response.reason = std::string(trim(rest.substr(sp2 + 1)));
      return;
    }
    if (headers_final) return;  // trailers
    if (trim(line).empty()) return;
    if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
      auto& value = response.headers.back().second;
      value += ' ';
      value += trim(line);
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                  std::string(trim(line.substr(colon + 1))));
  }

  static size_t on_header(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t n = size * count;
    std::string_view line(data, n);
    bool blank = line == "\r\n" || line == "\n";
    if (blank && !self->headers_final && self->got_status_line) {
      self->last_activity = Clock::now();
      if (!self->end_of_header_block()) return 0;
      return n;
    }
    self->header_line(line);
    return n;
  }

  static size_t on_write(char* data, size_t size, size_t count, void* self_ptr) {
    auto* self = static_cast<Transfer*>(self_ptr);
    size_t n = size * count;
    self->last_activity = Clock::now();
    if (!self->headers_final && !self->finalize_headers()) return 0;
    std::string_view bytes(data, n);
    if (self->deliver_chunks) {
      bool go_on = self->guarded([&] { return (*self->on_chunk)(bytes); });
      // Time spent in the caller's hands is not time the server was silent.
      self->last_activity = Clock::now();
      if (!go_on) {
        if (!self->callback_error) self->stopped_by_caller = true;
        return 0;
      }
      return n;
    }
    size_t limit = self->request.max_response_size;
    if (limit != 0 && self->response.body.size() + n > limit) {
      self->too_large = true;
      return 0;
    }
    self->response.body.append(bytes);
    return n;
  }

  static int on_progress(void* self_ptr, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_ptr);
    // Sending a large body counts as activity for the idle clock.
    if (ulnow != self->last_upload) {
      self->last_upload = ulnow;
      self->last_activity = Clock::now();
    }
    return 0;
  }
};

bool valid_header_text(std::string_view s) {
  return s.find_first_of("\r\n") == std::string_view::npos && s.find('\0') == std::string_view::npos;
}

Result<Slist> build_header_list(const Request& request) {
  curl_slist* list = nullptr;
  Slist owner;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !valid_header_text(name) || name.find(':') != std::string::npos ||
        !valid_header_text(value))
      return fail(fmt::format("invalid header: {}", valid_header_text(name) ? name : "(bad name)"));
    if (lower(name) == "expect") has_expect = true;
    // "Name;" is how libcurl is told to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
    if (list == nullptr) return fail("out of memory building request headers");
    owner.release();
    owner.reset(list);
  }
  // No "100-continue" round trip before bodies.
  if (!has_expect) {
    list = curl_slist_append(list, "Expect:");
    owner.release();
    owner.reset(list);
  }
  return owner;
}

void set_method_and_body(CURL* easy, const Request& request) {
  std::string method = request.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  bool carries_body =
      !request.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    return;
  }
  if (carries_body) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    return;
  }
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
}

std::string failure_text(const Transfer& t, CURL* easy, CURLcode code, const char* errbuf) {
  const Request& req = t.request;
  std::string detail;
  if (code == CURLE_OPERATION_TIMEDOUT) {
    curl_off_t connect_us = 0;
    curl_off_t total_us = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect_us);
    curl_easy_getinfo(easy, CURLINFO_TOTAL_TIME_T, &total_us);
    long long total_ms = static_cast<long long>(total_us / 1000);
    bool overall_spent = req.overall_timeout && total_ms >= req.overall_timeout->count();
    if (connect_us == 0 && !t.got_status_line && !overall_spent)
      detail = fmt::format("connection timed out after {} ms", total_ms);
    else
      detail = fmt::format("operation timed out after {} ms", total_ms);
  } else {
    detail = errbuf[0] != '\0' ? std::string(trim(errbuf)) : std::string(curl_easy_strerror(code));
    if (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING ||
        code == CURLE_SEND_ERROR)
      detail += " (connection closed)";
  }
  if (t.got_status_line) return "error reading response body: " + detail;
  return fmt::format("error sending request for url ({}): {}", url_for_error(req.url), detail);
}

// A method is an HTTP token; anything else could rewrite the request line.
bool valid_method(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos)
      return false;
  return true;
}

Result<Response> perform(const Request& request, const OnHeaders* on_headers, const OnChunk* on_chunk) {
  global_init();
  if (request.cancel && request.cancel->stopped()) return fail("cancelled");
  if (!valid_method(request.method)) return fail("invalid request method");

  HandleLease lease;
  if (!lease.valid()) return fail("error sending request: could not create an HTTP handle");
  CURL* easy = lease.easy();
  CURLM* multi = lease.multi();

  Transfer t(request);
  t.on_headers = on_headers;
  t.on_chunk = on_chunk;

  KYV_TRY(Slist headers, build_header_list(request));
  std::string no_proxy = no_proxy_list();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   request.overall_timeout ? static_cast<long>(request.overall_timeout->count()) : 0L);
  curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  set_method_and_body(easy, request);

  auto waker = std::make_shared<Waker>();
  waker->multi = multi;
  uint64_t cancel_id = 0;
  if (request.cancel) cancel_id = request.cancel->on_cancel([waker] { waker->wake(); });

  bool cancelled = false;
  bool idle_timed_out = false;
  CURLcode result = CURLE_OK;
  std::optional<std::string> multi_error;

  if (CURLMcode mc = curl_multi_add_handle(multi, easy); mc != CURLM_OK) {
    multi_error = curl_multi_strerror(mc);
  } else {
    t.last_activity = Clock::now();
    for (;;) {
      int running = 0;
      if (CURLMcode mc2 = curl_multi_perform(multi, &running); mc2 != CURLM_OK) {
        multi_error = curl_multi_strerror(mc2);
        break;
      }
      bool done = false;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
          result = msg->data.result;
          done = true;
        }
      }
      if (done || running == 0) break;
      if (request.cancel && request.cancel->stopped()) {
        cancelled = true;
        break;
      }
      // The poll wakes on socket activity, on a cancel, or at least every
      // 100 ms so the idle clock and the token are looked at regularly.
      auto wait = std::chrono::milliseconds(100);
      if (request.idle_read_timeout.count() > 0) {
        auto idle_for = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t.last_activity);
        if (idle_for >= request.idle_read_timeout) {
          idle_timed_out = true;
          break;
        }
        wait = std::min(wait, request.idle_read_timeout - idle_for + std::chrono::milliseconds(1));
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    curl_multi_remove_handle(multi, easy);
  }

  waker->detach();
  if (request.cancel) {
    request.cancel->remove_callback(cancel_id);
    if (!cancelled && result != CURLE_OK && request.cancel->stopped()) cancelled = true;
  }

  if (cancelled) return fail("cancelled");
  if (t.callback_error) return fail(*t.callback_error);
  if (t.stopped_by_caller) return std::move(t.response);
  if (multi_error) return fail(fmt::format("error sending request for url ({}): {}",
                                           url_for_error(request.url), *multi_error));
  if (t.too_large)
    return fail(fmt::format("error reading response body: response larger than {} bytes",
                            request.max_response_size));
  if (idle_timed_out) {
    std::string detail = fmt::format("timed out: no data received for {} ms", request.idle_read_timeout.count());
    if (t.got_status_line) return fail("error reading response body: " + detail);
    return fail(fmt::format("error sending request for url ({}): {}", url_for_error(request.url), detail));
  }
  if (result != CURLE_OK) return fail(failure_text(t, easy, result, errbuf));

  if (!t.headers_final) {
    // A response whose header block ended the transfer (no body at all).
    if (!t.finalize_headers()) {
      if (t.callback_error) return fail(*t.callback_error);
      return std::move(t.response);
    }
  }
  return std::move(t.response);
}

std::string escape_disposition(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

std::string strip_line_breaks(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  std::string key = lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return std::nullopt;
}

Result<Response> send(const Request& request) { return perform(request, nullptr, nullptr); }

Result<Response> send_streaming(const Request& request, const OnHeaders& on_headers,
                                const OnChunk& on_chunk) {
  return perform(request, &on_headers, &on_chunk);
}

std::string_view canonical_reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// ---------------------------------------------------------------------------
// MultipartForm

MultipartForm::MultipartForm() {
  std::random_device rd;
  std::uniform_int_distribution<int> hex(0, 15);
  boundary_ = "----kyvFormBoundary";
  for (int i = 0; i < 24; ++i) boundary_ += "0123456789abcdef"[hex(rd)];
}

void MultipartForm::add_field(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::nullopt, "", std::move(value)});
}

void MultipartForm::add_file(std::string name, std::string filename, std::string content_type,
                             std::string bytes) {
  parts_.push_back({std::move(name), std::move(filename), std::move(content_type), std::move(bytes)});
}

std::string MultipartForm::content_type() const {
  return "multipart/form-data; boundary=" + boundary_;
}

std::string MultipartForm::body() const {
  std::string out;
  for (const auto& p : parts_) {
    out += "--" + boundary_ + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + escape_disposition(p.name) + "\"";
    if (p.filename) out += "; filename=\"" + escape_disposition(*p.filename) + "\"";
    out += "\r\n";
    if (p.filename) {
      std::string type = strip_line_breaks(p.content_type);
      out += "Content-Type: " + (type.empty() ? std::string("application/octet-stream") : type) + "\r\n";
    }
    out += "\r\n";
    out += p.data;
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

void MultipartForm::attach_to(Request& request) const {
  std::erase_if(request.headers, [](const auto& h) { return lower(h.first) == "content-type"; });
  request.headers.emplace_back("Content-Type", content_type());
  request.body = body();
}

}  // namespace kyv::http
