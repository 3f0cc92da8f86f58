// What the chat-completions client needs of the model configuration: the
// endpoint and model of a route, the completion-token budget and the HTTP
// retry policy in force.
//
// The configuration module sits above this one (it uses the estimators and
// diagnostics here), so it provides these through the `ModelRoutes`
// interface, registered once at start-up as managed state. Without one, every
// model call fails with kNoModelRoutesText and the default policy applies.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_client/make_tool.h"
#include "core/http.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::ai_client {

using doc_store::AppHandle;

enum class AiCapability { Chat, Embedding, Vision };
// "Chat", "Embedding", "Vision"
std::string_view capability_name(AiCapability capability);

// The retry, back-off and error-body policy of every request of this client,
// already bounded by the configuration module, which also stores it (its
// JSON form is declared there).
struct AiHttpRetryPolicy {
  uint32_t max_retries = 3;
  uint64_t initial_backoff_ms = 400;
  uint64_t max_backoff_ms = 8000;
  // Absent: 429, 502, 503, 504. Empty: no status is retried.
  std::optional<std::vector<uint16_t>> retry_on_http_statuses;
  bool retry_transport_errors = true;
  bool log_error_response_body = true;
  uint64_t log_max_body_bytes = 16384;
  bool attach_error_body_to_client = true;
  uint64_t client_error_body_max_chars = 6144;

  bool operator==(const AiHttpRetryPolicy&) const = default;
};

// Time-outs of model HTTP calls.
inline constexpr std::chrono::milliseconds kConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kNonStreamRequestTimeout{600'000};
inline constexpr std::chrono::seconds kFirstChunkTimeout{600};
inline constexpr std::chrono::seconds kBetweenChunksTimeout{300};

// The OpenAI-compatible endpoint of one route. The key is never logged.
struct EndpointClient {
  std::string api_base;  // ends in "/v1"; paths are appended as they are
  std::string api_key;
  std::string organization;
  std::string project;

  std::string url(std::string_view path) const { return api_base + std::string(path); }
  // Authorization, OpenAI-Beta, and organisation/project when set.
  http::Headers headers() const;
};

struct ClientAndModel {
  EndpointClient client;
  std::string model;
};

struct MemoryBackgroundRoute {
  EndpointClient client;
  std::string model;
  std::optional<uint32_t> max_tokens;
};

class ModelRoutes {
 public:
  virtual ~ModelRoutes() = default;
  virtual Result<ClientAndModel> get_chat_client_and_model(const AppHandle& app) = 0;
  virtual Result<ClientAndModel> get_vision_client_and_model(const AppHandle& app) = 0;
  // Nothing when no memory route is configured.
  virtual Result<std::optional<MemoryBackgroundRoute>> try_resolve_memory_background_chat(const AppHandle& app) = 0;
  virtual uint32_t max_completion_tokens_inner(const AppHandle& app, const Json& messages,
                                               const std::vector<ToolDefinition>* tools, AiCapability capability) = 0;
  virtual AiHttpRetryPolicy ai_http_retry_policy(const AppHandle& app) = 0;
};

inline constexpr std::string_view kNoModelRoutesText = "model configuration is not available";

// Lookups through the registered ModelRoutes.
Result<ClientAndModel> get_chat_client_and_model(const AppHandle& app);
Result<ClientAndModel> get_vision_client_and_model(const AppHandle& app);
Result<std::optional<MemoryBackgroundRoute>> try_resolve_memory_background_chat(const AppHandle& app);
uint32_t max_completion_tokens_inner(const AppHandle& app, const Json& messages,
                                     const std::vector<ToolDefinition>* tools, AiCapability capability);
AiHttpRetryPolicy ai_http_retry_policy(const AppHandle& app);

}  // namespace kyv::ai_client
