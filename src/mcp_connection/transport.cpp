#include "mcp_connection/transport.h"

#include "core/cancel_waker.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/json_parse.h"
#include "core/utf8.h"
#include "mcp_connection/jsonrpc.h"
#include "mcp_connection/texts.h"

namespace kyv::mcp_connection {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kRawShownBytes = 200;

std::string system_text(int err) { return std::system_category().message(err); }

// Writing to a pipe whose reader is gone raises SIGPIPE; here it must be
// the EPIPE error instead, whatever the process does with the signal.
class QuietSigpipe {
 public:
  QuietSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~QuietSigpipe() {
    if (!was_pending_) {
      timespec zero{};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  QuietSigpipe(const QuietSigpipe&) = delete;
  QuietSigpipe& operator=(const QuietSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits for `events` on `fd` until `deadline`, or until the stop descriptor
// becomes readable.
Wait wait_for(int fd, short events, Clock::time_point deadline, int stop_fd, int& error) {
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::TimedOut;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return Wait::Failed;
    }
    if (stop_fd >= 0 && fds[1].revents) return Wait::Stopped;
    if (ready > 0 && fds[0].revents) return Wait::Ready;
  }
}

// Writes the whole line to the server's non-blocking input, waiting for
// room until `limit` from now. The failure is the exchange's whole text.
std::optional<std::string> write_line(McpStdioHandle& handle, std::string_view line, std::chrono::milliseconds limit,
                                      int stop_fd) {
  const auto deadline = Clock::now() + limit;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(handle.stdin_fd.get(), line.data() + done, line.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return texts::send_failed(texts::kWriteZero);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return texts::send_failed(system_text(errno));
    int error = 0;
    switch (wait_for(handle.stdin_fd.get(), POLLOUT, deadline, stop_fd, error)) {
      case Wait::Ready: break;  // room, or an error the next write reports
      case Wait::TimedOut: return texts::send_failed(texts::kWriteTimedOut);
      case Wait::Stopped: return std::string(texts::kCancelled);
      case Wait::Failed: return texts::send_failed(system_text(error));
    }
  }
  return std::nullopt;
}

enum class LineEnd { Line, TimedOut, Stopped, Failed };
struct LineRead {
  LineEnd end;
  std::string text;  // the line, or the read failure's description
};

// A buffered line that could be a reply, or none when it is to be skipped.
std::optional<LineRead> take_line(std::string raw) {
  if (!utf8::is_valid(raw)) return LineRead{LineEnd::Failed, std::string(texts::kInvalidUtf8)};
  std::string_view trimmed = utf8::trim(raw);
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  return LineRead{LineEnd::Line, std::string(trimmed)};
}

// Reads until a line that looks like a JSON object; blank lines, banners,
// log text and batches are skipped. The buffer keeps what was read past the
// line for the next exchange.
LineRead read_json_line(McpStdioHandle& handle, Clock::time_point deadline, std::size_t max_line, int stop_fd) {
  std::string& buffer = handle.read_buffer;
  char chunk[McpStdioHandle::kReadBufferBytes];
  while (true) {
    for (auto newline = buffer.find('\n'); newline != std::string::npos; newline = buffer.find('\n')) {
      std::string raw = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (handle.skipping_long_line) {
        handle.skipping_long_line = false;
        continue;
      }
      if (auto line = take_line(std::move(raw))) return *line;
    }
    if (handle.skipping_long_line) {
      buffer.clear();
    } else if (buffer.size() > max_line) {
      buffer.clear();
      handle.skipping_long_line = true;
      return {LineEnd::Failed, std::string(texts::kLineTooLong)};
    }
    int error = 0;
    switch (wait_for(handle.stdout_fd.get(), POLLIN, deadline, stop_fd, error)) {
      case Wait::Ready: break;
      case Wait::TimedOut: return {LineEnd::TimedOut, {}};
      case Wait::Stopped: return {LineEnd::Stopped, {}};
      case Wait::Failed: return {LineEnd::Failed, system_text(error)};
    }
    ssize_t n = ::read(handle.stdout_fd.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return {LineEnd::Failed, system_text(errno)};
    }
    if (n == 0) {
      // A last line without a line feed is still a line.
      if (!buffer.empty() && !handle.skipping_long_line) {
        if (auto line = take_line(std::exchange(buffer, {}))) return *line;
        continue;
      }
      buffer.clear();
      handle.skipping_long_line = false;
      return {LineEnd::Failed, std::string(texts::kStdoutClosed)};
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Releases the handle's lock on every path out of an exchange.
struct Held {
  ExchangeLock& lock;
  ~Held() { lock.unlock(); }
};

// The answer to a request the server sent us while we wait for our reply.
Json answer_to_server_request(const Json& request) {
  Json id = request.at("id");
  strip_json_marks(id);
  Json answer = Json::object();
  answer["jsonrpc"] = "2.0";
  answer["id"] = std::move(id);
  const Json& method = request.at("method");
  if (method.is_string() && method.get_ref<const std::string&>() == "ping") {
    answer["result"] = Json::object();
  } else {
    answer["error"] = Json{{"code", -32601}, {"message", "Method not found"}};
  }
  return answer;
}

std::uint64_t reply_id(const JsonRpcResponse& response) {
  return std::visit([](const auto& reply) { return reply.id; }, response);
}

}  // namespace

bool ExchangeLock::lock(const std::optional<CancelToken>& stop) {
  std::unique_lock guard(mu_);
  const std::uint64_t ticket = next_ticket_++;
  while (serving_ != ticket) {
    if (stop && stop->stopped()) {
      abandoned_.insert(ticket);
      return false;
    }
    if (stop) cv_.wait_for(guard, std::chrono::milliseconds(20));
    else cv_.wait(guard);
  }
  return true;
}

void ExchangeLock::unlock() {
  {
    std::lock_guard guard(mu_);
    ++serving_;
    while (abandoned_.erase(serving_) > 0) ++serving_;
  }
  cv_.notify_all();
}

std::string truncate_str(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(text.substr(0, utf8::floor_char_boundary(text, limit))) + "...";
}

Result<Json> StdioTransport::send_request(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                          const std::optional<Json>& params,
                                          const std::optional<CancelToken>& stop) const {
  CancelWaker waker(stop);
  if (!handle->mu.lock(stop)) return fail(std::string(texts::kCancelled));
  Held held{handle->mu};
  QuietSigpipe quiet;

  const std::uint64_t id = ++handle->next_id;
  KYV_TRY(std::string line, write_request({"2.0", id, std::string(method), params}));
  line += '\n';
  if (auto failed = write_line(*handle, line, limits_.deadline, waker.fd())) return fail(std::move(*failed));

  const auto deadline = Clock::now() + limits_.deadline;
  while (true) {
    LineRead read = read_json_line(*handle, deadline, limits_.max_line_bytes, waker.fd());
    switch (read.end) {
      case LineEnd::Line: break;
      case LineEnd::TimedOut: return fail(std::string(texts::kReadTimeout));
      case LineEnd::Stopped: return fail(std::string(texts::kCancelled));
      case LineEnd::Failed: return fail(texts::read_failed(read.text));
    }
    auto value = parse_json(read.text);
    if (!value) return fail(texts::parse_failed(value.error(), truncate_str(read.text, kRawShownBytes)));
    if (value->is_object() && value->contains("method")) {
      if (!value->contains("id")) continue;  // a notification
      std::string answer = dump_compact(answer_to_server_request(*value)) + "\n";
      if (auto failed = write_line(*handle, answer, limits_.deadline, waker.fd())) return fail(std::move(*failed));
      continue;
    }
    auto response = response_from_value(*value);
    if (!response) return fail(texts::parse_failed(response.error(), truncate_str(read.text, kRawShownBytes)));
    // A late reply to an earlier request that was given up.
    if (reply_id(*response) < id) continue;
    return response_outcome(*response, id);
  }
}

Result<void> StdioTransport::send_notification(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                               const std::optional<Json>& params) const {
  handle->mu.lock();
  Held held{handle->mu};
  QuietSigpipe quiet;
  KYV_TRY(std::string line, write_notification(method, params));
  line += '\n';
  if (auto failed = write_line(*handle, line, limits_.deadline, -1)) return fail(std::move(*failed));
  return ok();
}

Result<Json> send_stdio_request(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                const std::optional<Json>& params, const std::optional<CancelToken>& stop) {
  return StdioTransport().send_request(handle, method, params, stop);
}

Result<void> send_stdio_notification(const std::shared_ptr<McpStdioHandle>& handle, std::string_view method,
                                     const std::optional<Json>& params) {
  return StdioTransport().send_notification(handle, method, params);
}

}  // namespace kyv::mcp_connection
