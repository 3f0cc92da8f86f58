// Endpoint failures: the readable text of an HTTP error answer, the retry
// test, the stream-opening time-out, the gateway body appended to an error,
// and the prompt-cache usage line.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ai_client/routes.h"
#include "core/json.h"

namespace kyv::ai_client {

// "chat/completions HTTP {status}: {message}[ (type: {})][ [code: {}]]", or the
// status with the first 800 characters of a body that is no error object.
std::string format_chat_completion_http_error(uint16_t status, std::string_view body);

// Transport words (when the policy retries them), else an HTTP status read
// after "Invalid status code:" or "chat/completions http ", against the
// policy's statuses (429, 502, 503, 504 when it has none).
bool is_chat_stream_open_error_retriable(std::string_view text, const AiHttpRetryPolicy& policy);

// KYV_CHAT_STREAM_OPEN_TIMEOUT_SEC: whole seconds, at least 10; 120 otherwise.
std::chrono::seconds chat_stream_open_timeout();

struct DiagnosticPreview {
  uint16_t status = 0;
  std::string preview;
};

// The gateway's answer to a failed request, taken from that very response
// (a failed request is never sent again just to read its error): nothing when
// the policy neither logs nor attaches bodies; else the first
// `logMaxBodyBytes` bytes, logged when the policy says so.
std::optional<DiagnosticPreview> diagnostic_preview_from_response(std::string_view opening_err, uint16_t status,
                                                                  std::string_view body,
                                                                  const AiHttpRetryPolicy& policy);

// The error text, followed by the gateway block when the policy attaches it.
std::string append_diagnostic_to_client_error(std::string_view text, const std::optional<DiagnosticPreview>& preview,
                                              const AiHttpRetryPolicy& policy);

void log_prompt_cache_usage_from_response_json(const Json& response, std::string_view model,
                                               std::optional<std::string_view> prompt_cache_key);

std::optional<uint32_t> try_usage_prompt_from_stream_deserialize_error(std::string_view text);

// The back-off before repeat number `attempt_index` + 1 (0-based index of the
// failed attempt): initial × 2^min(i, 16), at most max, at least 1 ms.
uint64_t retry_backoff_ms(const AiHttpRetryPolicy& policy, uint32_t attempt_index);

}  // namespace kyv::ai_client
