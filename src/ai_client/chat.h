// Model calls without tools: one non-streamed request, plain questions that
// return one cleaned answer, and streamed answers shown while they arrive.
//
// Reasoning never becomes part of an answer: the endpoint's reasoning fields
// and reasoning blocks in the content are kept apart; the plain streamed calls
// fall back to the reasoning only when the model sent no content at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_client/deltas.h"
#include "ai_client/request.h"
#include "ai_client/routes.h"
#include "ai_client/sanitize.h"
#include "core/cancel.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_client {

// The per-chunk work of a streamed answer: finish reason, raw content, and
// the sanitised deltas sent as events. Shared by the reading loops.
struct AnswerStreamState {
  explicit AnswerStreamState(bool hide_tool_call_markup) : sanitizer(hide_tool_call_markup) {}

  // True when the chunk made new answer text visible.
  bool on_chunk(const AppHandle& app, std::string_view request_id, bool emit, const Json& chunk);

  StreamingLlmOutputSanitizer sanitizer;
  std::string raw_content;
  std::optional<CompletionFinishReason> finish_reason;
};

// The status and body of an answer that was not a success.
struct HttpErrorAnswer {
  uint16_t status = 0;
  std::string body;
};

// One non-streamed POST of "/chat/completions"; the parsed response, or the
// error text. No retries. A cancel of `cancel` aborts the transfer at once
// ("chat/completions 请求失败: cancelled"). When the endpoint answered with
// an error status, `error_answer` (if given) receives that answer.
Result<Json> chat_completion_create(const EndpointClient& client, ChatRequest request,
                                    std::optional<std::string_view> prompt_cache_key,
                                    const CancelToken* cancel = nullptr,
                                    std::optional<HttpErrorAnswer>* error_answer = nullptr);

// A plain question through the chat route, streamed and collected.
Result<std::string> chat(const AppHandle& app, Json messages);

// Non-streamed plain questions (content only).
Result<std::string> chat_non_stream(const AppHandle& app, Json messages);
Result<std::string> chat_non_stream_with_max_tokens(const AppHandle& app, Json messages,
                                                    std::optional<uint32_t> max_tokens);
Result<std::string> chat_non_stream_for_memory_background(const AppHandle& app, Json messages);

// A plain question for a request id: "cancelled" when a cancel is pending
// before the call, or the request's cancel (or the loss of its registration)
// stops the transfer.
Result<std::string> chat_cancellable(const AppHandle& app, Json messages, const std::string& request_id);

struct ChatStreamOptions {
  std::string request_id;
  Json messages = Json::array();
  Json sources = Json::array();
  std::optional<std::string> reply_role;
  bool is_continuation = false;
  bool emit_events = true;
  bool vision = false;
};

// Streams an answer to the windows. Success also for a cancellation (which
// includes the id's registration being replaced or removed elsewhere); the
// final answer goes to `answer_out` when the stream completes.
Result<void> chat_stream(const AppHandle& app, const ChatStreamOptions& options, std::string* answer_out = nullptr);

struct ChatStreamCollectOptions {
  std::string request_id;
  Json messages = Json::array();
  Json sources = Json::array();
  std::optional<std::string> reply_role;
  std::vector<std::string> images;
  bool emit_events = true;
  bool vision = false;
};

struct CollectedStream {
  std::string answer;       // the visible answer
  std::string raw_content;  // every content delta as received
  std::optional<CompletionFinishReason> finish_reason;
};

// Streams an answer (events when asked) and returns it; "cancelled" when the
// request was cancelled.
Result<CollectedStream> chat_stream_collect(const AppHandle& app, const ChatStreamCollectOptions& options);

// No events: each new piece of visible text goes to `on_delta`.
Result<std::string> chat_stream_collect_with_progress(const AppHandle& app, Json messages,
                                                      const std::function<void(std::string_view)>& on_delta);

}  // namespace kyv::ai_client
