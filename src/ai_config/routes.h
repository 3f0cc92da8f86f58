// Route resolution: which connection and model serve a capability, and the
// model client built for it. Every call reads the configuration afresh.
// There is no fallback between capabilities here: a vision request never
// silently uses the chat route.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ai_client/routes.h"
#include "ai_config/document.h"
#include "ai_config/store.h"
#include "core/cancel.h"
#include "core/http.h"
#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::ai_config {

// Chat, Embedding, Vision; shared with the chat-completions client.
using AiCapability = ai_client::AiCapability;
using ai_client::capability_name;  // "Chat", "Embedding", "Vision": the form in log lines

// "chat", "embedding", "vision": the route name in error texts.
std::string_view capability_route_name(AiCapability capability);

// Time-outs of every model HTTP call.
inline constexpr std::chrono::milliseconds kModelConnectTimeout{15'000};
// A non-streamed request may wait this long for its whole answer.
inline constexpr std::chrono::milliseconds kModelRequestTimeout{600'000};

// The OpenAI-compatible client of one connection: the final base URL (ending
// in "/v1") and the trimmed key. Built afresh on every resolution; the caller
// owns it. The key is never logged, only its length.
struct ModelClient {
  std::string api_base;
  std::string api_key;
  std::chrono::milliseconds connect_timeout = kModelConnectTimeout;

  // api_base + path.
  std::string url(std::string_view path) const;
  // A request to api_base + path with the client's headers (bearer key,
  // "OpenAI-Beta: assistants=v2"), the connect time-out and, for a body,
  // "Content-Type: application/json".
  http::Request request(std::string method, std::string_view path, std::string body = {}) const;
};

// A model client with the model name of the route.
struct ClientAndModel {
  ModelClient client;
  std::string model;
};

struct MemoryBackgroundChat {
  ModelClient client;
  std::string model;
  std::optional<uint32_t> max_tokens;  // set and not 0
};

struct ResolvedSpeechStt {
  std::string base_url;  // trimmed, trailing "/" removed; no "/v1" added
  std::string api_key;   // trimmed
  std::string model;     // trimmed
  std::optional<std::string> language;  // as stored
};

struct ResolvedSpeechTts {
  std::string base_url;
  std::string api_key;
  std::string model;
  std::string voice;            // trimmed, or "zh-CN-XiaoyiNeural"
  std::string response_format;  // trimmed, lower case, or "mp3"
};

// The endpoint and route of a capability (endpoint ids match exactly).
Result<std::pair<AiEndpoint, AiRouteConfig>> resolve_route(const AppHandle& app, AiCapability capability);
// The client of an endpoint, with the base-URL rules: trimmed, trailing "/"
// removed, http(s) only, no white space, "/v1" appended unless it ends so.
Result<ModelClient> build_client(const AiEndpoint& endpoint);

Result<ClientAndModel> get_chat_client_and_model(const AppHandle& app);
Result<ClientAndModel> get_vision_client_and_model(const AppHandle& app);
Result<ClientAndModel> get_embedding_client_and_model(const AppHandle& app);
// Nothing when the vision route has no connection or model; a route naming a
// missing or disabled connection stays an error.
Result<std::optional<ClientAndModel>> try_get_vision_client_and_model(const AppHandle& app);
Result<std::optional<MemoryBackgroundChat>> try_resolve_memory_background_chat(const AppHandle& app);
Result<std::optional<ResolvedSpeechStt>> try_resolve_speech_stt(const AppHandle& app);
Result<std::optional<ResolvedSpeechTts>> try_resolve_speech_tts(const AppHandle& app);
// The key of the enabled "paid-models" connection, or "" (never fails; the
// stored document is read, not created or migrated).
std::string seed_plan_api_key(const AppHandle& app);

// Makes these routes, the answer budget, the retry policy, the respond
// finaliser switch and the prompt-cache key reachable from the
// chat-completions client (its `ModelRoutes` and `ToolRoundSettings`
// interfaces, kept as managed state), and installs the settings hooks
// (`install_setting_hooks`). Called once at start-up.
Result<void> install_model_routes(ManagedStates& states);

}  // namespace kyv::ai_config
