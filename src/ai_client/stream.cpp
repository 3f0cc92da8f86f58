#include "ai_client/stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "ai_client/errors.h"
#include "core/json_parse.h"
#include "core/http.h"
#include "core/log.h"
#include "core/sse.h"

namespace kyv::ai_client {

struct ChatChunkStream::Shared {
  enum class Open { Pending, Opened, Failed };

  std::mutex mu;
  std::condition_variable cv;
  Open open = Open::Pending;       // guarded by mu
  std::string open_error;          // guarded by mu; a transport failure before the status
  int failed_status = 0;           // guarded by mu
  std::string failed_reason;       // guarded by mu
  std::string failed_body;         // guarded by mu
  std::deque<StreamNext> items;    // guarded by mu
  bool ended = false;              // guarded by mu
  CancelToken transfer_cancel;     // fired when the reader drops the stream

  void push(StreamNext item) {
    std::lock_guard lock(mu);
    items.push_back(std::move(item));
    cv.notify_all();
  }
};

namespace {

using Shared = ChatChunkStream::Shared;

// Turns one event's data into a stream item; false for "[DONE]".
bool deliver_event(Shared& shared, const sse::Event& event) {
  if (event.data == "[DONE]") return false;
  StreamNext item;
  if (auto parsed = parse_json_unmarked(event.data)) {
    item.kind = StreamNext::Kind::Chunk;
    item.chunk = std::move(*parsed);
  } else {
    item.kind = StreamNext::Kind::Error;
    item.error = fmt::format("failed to deserialize api response: {}", parsed.error());
  }
  shared.push(std::move(item));
  return true;
}

void run_transfer(std::shared_ptr<Shared> shared, http::Request request) {
  sse::Parser parser;
  std::vector<sse::Event> events;
  bool done = false;
  std::optional<std::string> parse_error;
  auto on_headers = [&](int status, const http::Headers&) {
    if (status >= 200 && status < 300) {
      std::lock_guard lock(shared->mu);
      shared->open = Shared::Open::Opened;
      shared->cv.notify_all();
    }
    return true;
  };
  auto on_chunk = [&](std::string_view bytes) {
    events.clear();
    parser.feed(bytes, events);
    for (const auto& event : events) {
      if (!deliver_event(*shared, event)) {
        done = true;
        return false;
      }
    }
    if (parser.error()) {
      parse_error = parser.error();
      return false;
    }
    return true;
  };
  auto result = http::send_streaming(request, on_headers, on_chunk);

  std::lock_guard lock(shared->mu);
  if (parse_error) {
    StreamNext item;
    item.kind = StreamNext::Kind::Error;
    item.error = fmt::format("stream failed: {}", *parse_error);
    shared->items.push_back(std::move(item));
  } else if (!result) {
    if (shared->open == Shared::Open::Pending) {
      shared->open = Shared::Open::Failed;
      shared->open_error = result.error();
    } else if (!shared->transfer_cancel.cancelled()) {
      StreamNext item;
      item.kind = StreamNext::Kind::Error;
      item.error = fmt::format("stream failed: {}", result.error());
      shared->items.push_back(std::move(item));
    }
  } else if (!result->success()) {
    shared->open = Shared::Open::Failed;
    shared->failed_status = result->status;
    shared->failed_reason = result->reason;
    shared->failed_body = std::move(result->body);
  } else if (!done) {
    // The response ended without "[DONE]": a last event not followed by a
    // blank line still counts.
    if (auto last = parser.finish(); last && last->data != "[DONE]") {
      StreamNext item;
      if (auto parsed = parse_json_unmarked(last->data)) {
        item.kind = StreamNext::Kind::Chunk;
        item.chunk = std::move(*parsed);
      } else {
        item.kind = StreamNext::Kind::Error;
        item.error = "failed to deserialize api response: unterminated last event";
      }
      shared->items.push_back(std::move(item));
    }
  }
  shared->ended = true;
  shared->cv.notify_all();
}

// Waits on the shared state until `ready` holds, the deadline passes or the
// token fires. Returns false on time-out or cancel (tell them apart by the token).
template <class Pred>
bool wait_until(std::unique_lock<std::mutex>& lock, Shared& shared, std::optional<std::chrono::steady_clock::time_point> deadline,
                const CancelToken* cancel, Pred ready) {
  for (;;) {
    if (cancel && cancel->stopped()) return false;
    if (ready()) return true;
    if (deadline) {
      if (shared.cv.wait_until(lock, *deadline) == std::cv_status::timeout) {
        if (cancel && cancel->stopped()) return false;
        return ready();
      }
    } else {
      shared.cv.wait(lock);
    }
  }
}

// Wakes the shared state's waiters when the token fires. The callback owns a
// reference: a token runs its callbacks after marking itself cancelled, so the
// waiter may already have left when it runs.
class CancelWake {
 public:
  CancelWake(const CancelToken* token, const std::shared_ptr<Shared>& shared) : token_(token) {
    if (token_)
      id_ = token_->on_cancel([shared] {
        std::lock_guard lock(shared->mu);
        shared->cv.notify_all();
      });
  }
  ~CancelWake() {
    if (token_) token_->remove_callback(id_);
  }

 private:
  const CancelToken* token_;
  uint64_t id_ = 0;
};

std::optional<std::chrono::steady_clock::time_point> deadline_after(std::optional<std::chrono::milliseconds> timeout) {
  if (!timeout) return std::nullopt;
  auto now = std::chrono::steady_clock::now();
  if (*timeout > std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::time_point::max() - now))
    return std::nullopt;
  return now + *timeout;
}

}  // namespace

ChatChunkStream::~ChatChunkStream() {
  if (shared_) shared_->transfer_cancel.cancel();
  if (thread_.joinable()) thread_.join();
}

StreamNext ChatChunkStream::next(std::optional<std::chrono::milliseconds> timeout, const CancelToken* cancel) {
  CancelWake wake(cancel, shared_);
  std::unique_lock lock(shared_->mu);
  bool ready = wait_until(lock, *shared_, deadline_after(timeout), cancel,
                          [&] { return !shared_->items.empty() || shared_->ended; });
  if (cancel && cancel->stopped()) return StreamNext{StreamNext::Kind::Cancelled, {}, {}};
  if (!ready) return StreamNext{StreamNext::Kind::TimedOut, {}, {}};
  if (shared_->items.empty()) return StreamNext{StreamNext::Kind::End, {}, {}};
  StreamNext item = std::move(shared_->items.front());
  shared_->items.pop_front();
  return item;
}

StreamNext chat_completion_json_stream_next(ChatChunkStream& stream, std::optional<std::chrono::milliseconds> timeout,
                                            const CancelToken* cancel) {
  return stream.next(timeout, cancel);
}

bool is_malformed_chunk_error(std::string_view text) {
  return text.find("missing field") != std::string_view::npos || text.find("deserialize") != std::string_view::npos ||
         text.find("invalid type") != std::string_view::npos;
}

std::chrono::milliseconds stream_item_timeout(uint32_t items_received) {
  return items_received == 0 ? std::chrono::milliseconds(kFirstChunkTimeout)
                             : std::chrono::milliseconds(kBetweenChunksTimeout);
}

std::string stream_timeout_text(uint32_t items_received) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(stream_item_timeout(items_received)).count();
  return items_received == 0 ? fmt::format("stream timed out: no first chunk within {}s", seconds)
                             : fmt::format("stream timed out: no chunk within {}s", seconds);
}

std::string vision_timeout_text(uint64_t body_size) {
  return fmt::format(
      "视觉模型流式响应超时（{}s 内未收到首个输出片段）。请求体约 {} MB，可能因内嵌整段视频过大导致网关或模型处理极慢。建议压缩视频、缩短时长或分段分析；亦可稍后重试。",
      kVisionFirstChunkSeconds, body_size / 1'048'576);
}

// One open attempt.
struct StreamOpener {
  enum class Outcome { Opened, TimedOut, Failed, Cancelled };
  struct Attempt {
    Outcome outcome;
    std::unique_ptr<ChatChunkStream> stream;
    std::string error;                  // Failed: the raw text
    std::optional<int> status;          // Failed with an error status
    std::string body;                   // its body
  };

  static Attempt open(const EndpointClient& client, const std::string& body, std::chrono::seconds open_timeout,
                      const CancelToken* cancel) {
    std::unique_ptr<ChatChunkStream> stream(new ChatChunkStream());
    stream->shared_ = std::make_shared<Shared>();
    http::Request request;
    request.method = "POST";
    request.url = client.url("/chat/completions");
    request.headers = client.headers();
    request.headers.emplace_back("Content-Type", "application/json");
    request.headers.emplace_back("Accept", "text/event-stream");
    request.body = body;
    request.connect_timeout = kConnectTimeout;
    request.cancel = stream->shared_->transfer_cancel;
    stream->thread_ = std::thread(run_transfer, stream->shared_, std::move(request));

    Shared& shared = *stream->shared_;
    CancelWake wake(cancel, stream->shared_);
    std::unique_lock lock(shared.mu);
    bool settled = wait_until(lock, shared, deadline_after(std::chrono::duration_cast<std::chrono::milliseconds>(open_timeout)),
                              cancel, [&] { return shared.open != Shared::Open::Pending; });
    if (cancel && cancel->stopped()) {
      lock.unlock();
      return {Outcome::Cancelled, nullptr, {}, {}, {}};
    }
    if (!settled) {
      lock.unlock();
      return {Outcome::TimedOut, nullptr, {}, {}, {}};
    }
    if (shared.open == Shared::Open::Opened) {
      lock.unlock();
      return {Outcome::Opened, std::move(stream), {}, {}, {}};
    }
    // Failed: the transfer has finished, so the thread ends on its own.
    Attempt attempt{Outcome::Failed, nullptr, {}, {}, {}};
    if (shared.failed_status != 0) {
      attempt.status = shared.failed_status;
      attempt.error = fmt::format("Invalid status code: {} {}", shared.failed_status, shared.failed_reason);
      attempt.body = std::move(shared.failed_body);
    } else {
      attempt.error = shared.open_error;
    }
    lock.unlock();
    return attempt;
  }
};

Result<std::unique_ptr<ChatChunkStream>> chat_completion_create_stream(const EndpointClient& client, ChatRequest request,
                                                                       std::optional<std::string_view> prompt_cache_key,
                                                                       const AppHandle& app,
                                                                       const CancelToken* cancel) {
  log::raw(fmt::format("[chat_completion_create_stream] 请求模型: {}, streaming: {}", request.model,
                       request.stream ? fmt::format("Some({})", *request.stream) : std::string("None")));
  AiHttpRetryPolicy policy = ai_http_retry_policy(app);
  KYV_TRY(auto body_json, chat_completion_request_to_json(request, prompt_cache_key));
  std::string body = dump_compact(body_json);
  BodyDiagnostics diag = chat_request_body_diagnostics(body_json);
  std::chrono::seconds open_timeout = chat_stream_open_timeout();
  log::raw(fmt::format(
      "[chat_completion_create_stream] 请求体大小: {} 字节, tools_json_bytes={}, message_count={}, stream_open_timeout={}s",
      body.size(), diag.tools_bytes, diag.message_count, open_timeout.count()));
  log::raw("[chat_completion_create_stream] 🌊 进入流式处理逻辑");

  uint32_t attempts = policy.max_retries == UINT32_MAX ? UINT32_MAX : policy.max_retries + 1;
  std::string last_error;
  for (uint32_t i = 0; i < attempts; ++i) {
    if (cancel && cancel->stopped()) return fail(std::string(kCancelledText));
    log::raw(fmt::format("[chat_completion_create_stream] 🌊 发起streaming请求, 尝试次数 {}/{}", i + 1, attempts));
    StreamOpener::Attempt attempt = StreamOpener::open(client, body, open_timeout, cancel);
    std::string classified;
    switch (attempt.outcome) {
      case StreamOpener::Outcome::Opened:
        log::raw("[chat_completion_create_stream] ✅ Streaming请求成功");
        return std::move(attempt.stream);
      case StreamOpener::Outcome::Cancelled:
        return fail(std::string(kCancelledText));
      case StreamOpener::Outcome::TimedOut:
        classified = fmt::format(
            "stream open timed out after {}s (request body ~{} KB; upstream may still be queuing a large prompt). "
            "模型流式连接超时，请稍后重试。",
            open_timeout.count(), body.size() / 1024);
        log::raw(fmt::format("[chat_completion_create_stream] ❌ Streaming连接超时: {}", classified));
        last_error = classified;
        break;
      case StreamOpener::Outcome::Failed: {
        classified = attempt.error;
        log::raw(fmt::format("[chat_completion_create_stream] ❌ Streaming请求失败: {}", classified));
        if (classified.find("404") != std::string::npos)
          log::raw("[chat_completion_create_stream] 💡 检测到 404，请确认服务端是否支持 /v1 路径。");
        std::optional<DiagnosticPreview> preview;
        if (attempt.status)
          preview = diagnostic_preview_from_response(classified, static_cast<uint16_t>(*attempt.status), attempt.body, policy);
        last_error = append_diagnostic_to_client_error(classified, preview, policy);
        break;
      }
    }
    if (i + 1 >= attempts || !is_chat_stream_open_error_retriable(classified, policy)) return fail(last_error);
    uint64_t delay = retry_backoff_ms(policy, i);
    log::raw(fmt::format("[AI chat stream] 将在 {}ms 后重试 ({}/{})：{}", delay, i + 1, attempts - 1, classified));
    auto wait = std::chrono::milliseconds(static_cast<int64_t>(std::min<uint64_t>(delay, INT64_MAX / 2)));
    if (cancel) {
      if (cancel->wait_for(wait)) return fail(std::string(kCancelledText));
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  return fail(last_error);
}

}  // namespace kyv::ai_client
