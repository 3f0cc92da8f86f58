// The answer events of a streamed reply, sent to every window:
//   "rag-answer-chunk"     [request id, newly visible text]
//   "rag-reasoning-chunk"  [request id, new reasoning text]
//   "rag-answer-done"      [request id, answer, flag, sources, reply role|null, images, thinking]
//   "rag-answer-error"     [request id, error text]
//   "rag-answer-cancelled" request id (a JSON string)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_client/routes.h"
#include "ai_client/sanitize.h"
#include "core/json.h"

namespace kyv::ai_client {

inline constexpr const char* kAnswerChunkEvent = "rag-answer-chunk";
inline constexpr const char* kReasoningChunkEvent = "rag-reasoning-chunk";
inline constexpr const char* kAnswerDoneEvent = "rag-answer-done";
inline constexpr const char* kAnswerErrorEvent = "rag-answer-error";
inline constexpr const char* kAnswerCancelledEvent = "rag-answer-cancelled";

// Best effort: without a shell nothing is sent.
void emit_event(const AppHandle& app, const char* name, const Json& payload);

// Feeds one chunk's content and reasoning through the sanitiser and, with
// `emit`, sends the reasoning and visible deltas. True when visible answer
// text came out (the stream preview hears of it whatever `emit` says).
bool emit_rag_stream_text_deltas(const AppHandle& app, std::string_view request_id, bool emit,
                                 StreamingLlmOutputSanitizer& sanitizer, std::string_view content,
                                 std::string_view reasoning);

void emit_rag_answer_done_event(const AppHandle& app, std::string_view request_id, std::string answer,
                                bool is_continuation, Json sources, const std::optional<std::string>& reply_role,
                                std::vector<std::string> images, std::string thinking);

void emit_rag_answer_error(const AppHandle& app, std::string_view request_id, std::string_view text);
void emit_rag_answer_cancelled(const AppHandle& app, std::string_view request_id);

}  // namespace kyv::ai_client
