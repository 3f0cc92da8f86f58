// The AI configuration document: every model connection the user configured
// and, per capability, which connection and model serve it. Stored as compact
// JSON under the setting "ai.config" (see store.h).
//
// Reading accepts camelCase keys only; keys it does not know are dropped, so
// they disappear at the next save. Writing keeps the key order of the records
// below; optional values are left out or written as null as each field says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai_client/routes.h"
#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_config {

// The reserved connection that stands for the built-in local embedding model.
inline constexpr std::string_view kBuiltinEndpointId = "builtin-local";
inline constexpr std::string_view kBuiltinEndpointName = "本地向量检索库";
inline constexpr std::string_view kProviderOpenAiCompatible = "openai_compatible";
inline constexpr std::string_view kProviderBuiltinEmbedding = "builtin_embedding";

// Build settings. The default location is a local OpenAI-compatible server;
// the legacy location uses a reserved name so that the legacy rewrite never
// fires on an address a user typed. No key is built into the program.
inline constexpr std::string_view kDefaultEndpointBaseUrl = "http://127.0.0.1:11434/v1";
inline constexpr std::string_view kLegacyDefaultEndpointBaseUrl = "http://legacy-default.invalid:1";
inline constexpr std::string_view kDefaultEndpointApiKey = "";

std::string default_tts_voice();   // "zh-CN-XiaoyiNeural"
std::string default_tts_format();  // "mp3"

// One model connection. No field has a default: a stored connection lacking
// any key makes the document unreadable.
struct AiEndpoint {
  std::string id;
  std::string name;  // shown in messages about the connection
  std::string provider;  // "openai_compatible" or "builtin_embedding"
  std::string base_url;  // empty for the built-in connection
  std::string api_key;   // may be empty; never logged
  bool enabled = false;

  bool operator==(const AiEndpoint&) const = default;
};
KYV_RECORD(AiEndpoint, KYV_FIELD(id, "id"), KYV_FIELD(name, "name"), KYV_FIELD(provider, "provider"),
           KYV_FIELD(base_url, "baseUrl"), KYV_FIELD(api_key, "apiKey"), KYV_FIELD(enabled, "enabled"));

// Route of chat, embedding and vision.
struct AiRouteConfig {
  std::string endpoint_id;
  std::string model;
  std::optional<uint32_t> context_window_k;  // thousands; kept only within 32..2048
  std::optional<bool> respond_finalizer;

  bool operator==(const AiRouteConfig&) const = default;
};
KYV_RECORD(AiRouteConfig, KYV_FIELD(endpoint_id, "endpointId"), KYV_FIELD(model, "model"),
           KYV_FIELD(context_window_k, "contextWindowK").omit_if_none(),
           KYV_FIELD(respond_finalizer, "respondFinalizer").omit_if_none());

// Speech-to-text; off while connection and model are both empty.
struct AiSttRouteConfig {
  std::string endpoint_id;
  std::string model;
  std::optional<std::string> language;  // written as null when absent

  bool operator==(const AiSttRouteConfig&) const = default;
};
KYV_RECORD(AiSttRouteConfig, KYV_FIELD(endpoint_id, "endpointId").or_default(),
           KYV_FIELD(model, "model").or_default(), KYV_FIELD(language, "language"));

// Text-to-speech; off while connection and model are both empty.
struct AiTtsRouteConfig {
  std::string endpoint_id;
  std::string model;
  std::string voice = default_tts_voice();
  std::string response_format = default_tts_format();

  bool operator==(const AiTtsRouteConfig&) const = default;
};
KYV_RECORD(AiTtsRouteConfig, KYV_FIELD(endpoint_id, "endpointId").or_default(),
           KYV_FIELD(model, "model").or_default(), KYV_FIELD(voice, "voice").or_default(),
           KYV_FIELD(response_format, "responseFormat").or_default());

// A separate model for memory background work; when off, chat serves it.
struct AiMemoryRouteConfig {
  std::string endpoint_id;
  std::string model;
  std::optional<uint32_t> max_tokens;  // 0 counts as absent after normalisation

  bool operator==(const AiMemoryRouteConfig&) const = default;
};
KYV_RECORD(AiMemoryRouteConfig, KYV_FIELD(endpoint_id, "endpointId").or_default(),
           KYV_FIELD(model, "model").or_default(), KYV_FIELD(max_tokens, "maxTokens").omit_if_none());

struct AiRoutingConfig {
  AiRouteConfig chat;
  AiRouteConfig embedding;
  AiRouteConfig vision;
  AiSttRouteConfig stt;
  AiTtsRouteConfig tts;
  AiMemoryRouteConfig memory;

  bool operator==(const AiRoutingConfig&) const = default;
};
KYV_RECORD(AiRoutingConfig, KYV_FIELD(chat, "chat"), KYV_FIELD(embedding, "embedding"),
           KYV_FIELD(vision, "vision"), KYV_FIELD(stt, "stt").or_default(), KYV_FIELD(tts, "tts").or_default(),
           KYV_FIELD(memory, "memory").or_default());

}  // namespace kyv::ai_config

// How the chat-completions client retries and reports failed requests: the
// client's own policy type, stored here. Each key has its own default, so a
// partial object is completed key by key. The record is declared in the
// type's namespace, where the reader looks it up.
namespace kyv::ai_client {
KYV_RECORD(AiHttpRetryPolicy, KYV_FIELD(max_retries, "maxRetries").or_default(),
           KYV_FIELD(initial_backoff_ms, "initialBackoffMs").or_default(),
           KYV_FIELD(max_backoff_ms, "maxBackoffMs").or_default(),
           KYV_FIELD(retry_on_http_statuses, "retryOnHttpStatuses"),
           KYV_FIELD(retry_transport_errors, "retryTransportErrors").or_default(),
           KYV_FIELD(log_error_response_body, "logErrorResponseBody").or_default(),
           KYV_FIELD(log_max_body_bytes, "logMaxBodyBytes").or_default(),
           KYV_FIELD(attach_error_body_to_client, "attachErrorBodyToClient").or_default(),
           KYV_FIELD(client_error_body_max_chars, "clientErrorBodyMaxChars").or_default());
}  // namespace kyv::ai_client

namespace kyv::ai_config {

using ai_client::AiHttpRetryPolicy;

struct AiPromptCacheConfig {
  bool enabled = true;
  std::string key_prefix = "kyv";

  bool operator==(const AiPromptCacheConfig&) const = default;
};
KYV_RECORD(AiPromptCacheConfig, KYV_FIELD(enabled, "enabled").or_default(),
           KYV_FIELD(key_prefix, "keyPrefix").or_default());

// The whole document.
struct AiDefaults {
  std::vector<AiEndpoint> endpoints;  // in the user's order
  AiRoutingConfig routing;
  AiHttpRetryPolicy http_retry;
  AiPromptCacheConfig prompt_cache;

  bool operator==(const AiDefaults&) const = default;
};
KYV_RECORD(AiDefaults, KYV_FIELD(endpoints, "endpoints"), KYV_FIELD(routing, "routing"),
           KYV_FIELD(http_retry, "httpRetry").or_default(), KYV_FIELD(prompt_cache, "promptCache").or_default());

// Reads a document from JSON text; the error is the reader's own text.
Result<AiDefaults> parse_ai_config(std::string_view text);
// Reads a document from a JSON value (the command's argument).
Result<AiDefaults> read_ai_config(const Json& value);
// The document as a JSON value with keys in record order.
Json ai_config_to_json(const AiDefaults& config);
// The compact JSON text that is stored.
std::string ai_config_to_text(const AiDefaults& config);

}  // namespace kyv::ai_config
