#include "ai_client/errors.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ai_client/request.h"
#include "core/json_parse.h"
#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::ai_client {
namespace {

constexpr std::string_view kTransportWords[] = {
    "error sending request", "timed out",        "timeout",         "connection reset",  "reset by peer",
    "connection closed",     "connection aborted", "broken pipe",   "connection refused", "dns error",
    "failed to lookup",      "name or service not known", "eai_again", "econnreset",     "econnrefused",
    "enetunreach",           "ehostunreach",     "tls handshake",   "ssl handshake"};

std::optional<uint16_t> status_after(std::string_view text, size_t marker_end) {
  std::string_view rest = text.substr(marker_end);
  size_t i = 0;
  while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n' || rest[i] == '\r')) ++i;
  size_t start = i;
  uint32_t value = 0;
  while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') {
    value = value * 10 + static_cast<uint32_t>(rest[i] - '0');
    if (value > 65535) return std::nullopt;
    ++i;
  }
  if (i == start) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// A non-negative JSON integer, capped at 2^32 - 1.
std::optional<uint32_t> token_count(const Json* value) {
  if (!value || !value->is_number_integer()) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<uint32_t>(std::min<uint64_t>(value->get<uint64_t>(), UINT32_MAX));
  int64_t v = value->get<int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<uint32_t>(std::min<int64_t>(v, UINT32_MAX));
}

const Json* path(const Json& root, std::initializer_list<const char*> keys) {
  const Json* at = &root;
  for (const char* key : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(key);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

}  // namespace

std::string format_chat_completion_http_error(uint16_t status, std::string_view body) {
  const Json parsed = parse_json_unmarked(body).value_or(Json());
  const Json* error = path(parsed, {"error"});
  const Json* message = error && error->is_object() ? path(*error, {"message"}) : nullptr;
  const Json* type = error && error->is_object() ? path(*error, {"type"}) : nullptr;
  bool is_error_object = error && error->is_object() && (!message || message->is_string()) &&
                         (!type || type->is_string() || type->is_null());
  if (!is_error_object)
    return fmt::format("chat/completions HTTP {}: {}", status, utf8::truncate_chars(utf8::from_lossy(body), 800));
  std::string text =
      fmt::format("chat/completions HTTP {}: {}", status, message ? message->get<std::string>() : std::string());
  if (type && type->is_string() && !type->get_ref<const std::string&>().empty())
    text += fmt::format(" (type: {})", type->get<std::string>());
  if (const Json* code = path(*error, {"code"}); code && !code->is_null()) {
    std::string code_text = code->is_string() ? code->get<std::string>() : dump_compact(*code);
    if (!code_text.empty() && code_text != "null") text += fmt::format(" [code: {}]", code_text);
  }
  return text;
}

bool is_chat_stream_open_error_retriable(std::string_view text, const AiHttpRetryPolicy& policy) {
  std::string lower = utf8::to_ascii_lower(text);
  if (policy.retry_transport_errors) {
    for (auto word : kTransportWords)
      if (lower.find(word) != std::string::npos) return true;
    if (lower.find("tcp") != std::string::npos && lower.find("broken") != std::string::npos) return true;
  }
  std::optional<uint16_t> status;
  constexpr std::string_view kStreamMarker = "Invalid status code:";
  constexpr std::string_view kPlainMarker = "chat/completions http ";
  if (size_t at = text.find(kStreamMarker); at != std::string_view::npos)
    status = status_after(text, at + kStreamMarker.size());
  if (!status)
    if (size_t at = lower.find(kPlainMarker); at != std::string::npos) status = status_after(lower, at + kPlainMarker.size());
  if (!status) return false;
  if (policy.retry_on_http_statuses) {
    const auto& list = *policy.retry_on_http_statuses;
    return std::find(list.begin(), list.end(), *status) != list.end();
  }
  return *status == 429 || *status == 502 || *status == 503 || *status == 504;
}

std::chrono::seconds chat_stream_open_timeout() {
  auto raw = env::get("KYV_CHAT_STREAM_OPEN_TIMEOUT_SEC");
  if (!raw) return std::chrono::seconds(120);
  std::string_view t = utf8::trim(*raw);
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.size() > 20) return std::chrono::seconds(120);
  uint64_t value = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::chrono::seconds(120);
    if (value > (std::numeric_limits<uint64_t>::max() - 9) / 10) return std::chrono::seconds(120);
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value < 10) return std::chrono::seconds(120);
  // Beyond what the clock can hold there is effectively no bound.
  value = std::min<uint64_t>(value, uint64_t{1} << 40);
  return std::chrono::seconds(static_cast<int64_t>(value));
}

std::optional<DiagnosticPreview> diagnostic_preview_from_response(std::string_view opening_err, uint16_t status,
                                                                  std::string_view body,
                                                                  const AiHttpRetryPolicy& policy) {
  if (!policy.log_error_response_body && !policy.attach_error_body_to_client) return std::nullopt;
  DiagnosticPreview out{status, truncate_bytes_preview(body, policy.log_max_body_bytes)};
  if (policy.log_error_response_body) {
    log::raw(fmt::format("[AI http] chat/completions 诊断 status={} body_len={} opening_err={}\n{}", status, body.size(),
                         opening_err, out.preview));
  }
  return out;
}

std::string append_diagnostic_to_client_error(std::string_view text, const std::optional<DiagnosticPreview>& preview,
                                              const AiHttpRetryPolicy& policy) {
  if (!policy.attach_error_body_to_client || !preview) return std::string(text);
  size_t total = utf8::char_count(preview->preview);
  std::string shown = total > policy.client_error_body_max_chars
                          ? fmt::format("{}\n... <truncated, total {} chars>",
                                        utf8::prefix_chars(preview->preview, policy.client_error_body_max_chars), total)
                          : preview->preview;
  return fmt::format("{}\n\n--- 网关响应 HTTP {}（截断，见设置 httpRetry.clientErrorBodyMaxChars）---\n{}", text,
                     preview->status, shown);
}

void log_prompt_cache_usage_from_response_json(const Json& response, std::string_view model,
                                               std::optional<std::string_view> prompt_cache_key) {
  std::optional<uint32_t> prompt = token_count(path(response, {"usage", "prompt_tokens"}));
  uint32_t cached = token_count(path(response, {"usage", "prompt_tokens_details", "cached_tokens"})).value_or(0);
  if (!prompt && cached == 0) return;
  double rate = prompt && *prompt != 0 ? static_cast<double>(cached) / static_cast<double>(*prompt) * 100.0 : 0.0;
  log::raw(fmt::format("[ai_cache] model={} cache_key={} prompt_tokens={} cached_tokens={} hit_rate={:.1f}%", model,
                       prompt_cache_key ? *prompt_cache_key : std::string_view("-"), prompt.value_or(0), cached, rate));
}

std::optional<uint32_t> try_usage_prompt_from_stream_deserialize_error(std::string_view text) {
  if (text.find("usage") == std::string_view::npos && text.find("prompt_tokens") == std::string_view::npos)
    return std::nullopt;
  size_t open = text.find('{');
  size_t close = text.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close <= open) return std::nullopt;
  auto parsed = parse_json_unmarked(utf8::trim(text.substr(open, close - open + 1)));
  if (!parsed) return std::nullopt;
  return token_count(path(*parsed, {"usage", "prompt_tokens"}));
}

uint64_t retry_backoff_ms(const AiHttpRetryPolicy& policy, uint32_t attempt_index) {
  uint32_t exponent = std::min<uint32_t>(attempt_index, 16);
  uint64_t factor = uint64_t{1} << exponent;
  uint64_t delay = policy.initial_backoff_ms > std::numeric_limits<uint64_t>::max() / factor
                       ? std::numeric_limits<uint64_t>::max()
                       : policy.initial_backoff_ms * factor;
  delay = std::min(delay, policy.max_backoff_ms);
  return std::max<uint64_t>(delay, 1);
}

}  // namespace kyv::ai_client
