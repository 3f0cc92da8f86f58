#include "ai_config/routes.h"

#include <fmt/format.h>

#include "ai_config/normalize.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/settings.h"

namespace kyv::ai_config {
namespace {

constexpr std::string_view kPaidModelsEndpointId = "paid-models";

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

const AiRouteConfig& route_of(const AiDefaults& config, AiCapability capability) {
  switch (capability) {
    case AiCapability::Chat:
      return config.routing.chat;
    case AiCapability::Embedding:
      return config.routing.embedding;
    case AiCapability::Vision:
      break;
  }
  return config.routing.vision;
}

const AiEndpoint* find_endpoint(const AiDefaults& config, std::string_view id) {
  for (const auto& e : config.endpoints)
    if (e.id == id) return &e;
  return nullptr;
}

const char* bool_text(bool b) { return b ? "true" : "false"; }

Result<ClientAndModel> client_and_model(const AppHandle& app, AiCapability capability, std::string_view tag) {
  KYV_TRY(auto resolved, resolve_route(app, capability));
  auto& [endpoint, route] = resolved;
  log::raw(fmt::format("[{}] endpoint.id={}, endpoint.name={}, route.model={}, endpoint.baseUrl={}", tag, endpoint.id,
                       endpoint.name, route.model, endpoint.base_url));
  if (capability == AiCapability::Chat) {
    log::raw(fmt::format("[{}] 详细信息: api_key_len={}, api_key_prefix=<{}字>, enabled={}, base_url_no_slash={}", tag,
                         endpoint.api_key.size(), endpoint.api_key.size(), bool_text(endpoint.enabled),
                         trim_base_url(endpoint.base_url)));
  }
  KYV_TRY(auto client, build_client(endpoint));
  return ClientAndModel{std::move(client), route.model};
}

// The optional routes share this lookup: trimmed id and model, nothing when
// either is empty, then an enabled connection.
struct OptionalRouteTexts {
  std::string_view missing;   // may hold one "{}" for the id
  std::string_view disabled;  // one "{}" for the connection's name
};

Result<const AiEndpoint*> find_optional_route_endpoint(const AiDefaults& config, const std::string& endpoint_id,
                                                       const OptionalRouteTexts& texts) {
  const AiEndpoint* endpoint = find_endpoint(config, endpoint_id);
  if (!endpoint) return fail(fmt::format(fmt::runtime(texts.missing), endpoint_id));
  if (!endpoint->enabled) return fail(fmt::format(fmt::runtime(texts.disabled), endpoint->name));
  return endpoint;
}

}  // namespace

std::string_view capability_route_name(AiCapability capability) {
  switch (capability) {
    case AiCapability::Chat:
      return "chat";
    case AiCapability::Embedding:
      return "embedding";
    case AiCapability::Vision:
      break;
  }
  return "vision";
}

std::string ModelClient::url(std::string_view path) const { return api_base + std::string(path); }

http::Request ModelClient::request(std::string method, std::string_view path, std::string body) const {
  http::Request r;
  r.method = std::move(method);
  r.url = url(path);
  r.headers.emplace_back("Authorization", "Bearer " + api_key);
  r.headers.emplace_back("OpenAI-Beta", "assistants=v2");
  if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
  r.body = std::move(body);
  r.connect_timeout = connect_timeout;
  r.overall_timeout = kModelRequestTimeout;
  return r;
}

Result<std::pair<AiEndpoint, AiRouteConfig>> resolve_route(const AppHandle& app, AiCapability capability) {
  KYV_TRY(auto config, ensure_ai_config_initialized(app));
  const AiRouteConfig& route = route_of(config, capability);
  log::raw(fmt::format("[resolve_route] capability={}, route.endpoint_id={}, route.model={}",
                       capability_name(capability), route.endpoint_id, route.model));
  const AiEndpoint* endpoint = find_endpoint(config, route.endpoint_id);
  if (!endpoint) return fail(fmt::format("{} 路由引用的连接不存在", capability_route_name(capability)));
  log::raw(fmt::format("[resolve_route] 找到 endpoint: id={}, enabled={}, api_key_len={}, base_url_len={}",
                       endpoint->id, bool_text(endpoint->enabled), endpoint->api_key.size(),
                       endpoint->base_url.size()));
  if (!endpoint->enabled)
    return fail(fmt::format("{} 路由引用的连接已禁用: {}", capability_route_name(capability), endpoint->name));
  return std::pair{*endpoint, route};
}

Result<ModelClient> build_client(const AiEndpoint& endpoint) {
  std::string base = trim_base_url(endpoint.base_url);
  if (base.empty()) return fail(fmt::format("AI 连接 {} 的 Base URL 不能为空", endpoint.name));
  if (!has_http_scheme(base))
    return fail(fmt::format("AI 连接 {} 的 Base URL 必须以 http:// 或 https:// 开头", endpoint.name));
  if (contains_whitespace(base)) return fail(fmt::format("AI 连接 {} 的 Base URL 包含空白字符", endpoint.name));
  std::string key = trimmed(endpoint.api_key);
  if (key.empty() && endpoint.id == kPaidModelsEndpointId)
    return fail(fmt::format("AI 连接 {} (paid-models) 的 API Key 为空", endpoint.name));
  std::string final_base = base.ends_with("/v1") ? base : base + "/v1";
  log::raw(fmt::format(
      "[build_client] endpoint.id={}, endpoint.name={}, original_base_url={}, final_base_url={}, api_key_len={}, "
      "has_api_key={}",
      endpoint.id, endpoint.name, base, final_base, key.size(), bool_text(!key.empty())));
  log::raw(fmt::format("[build_client] 已创建 OpenAI 客户端，api_base={}, api_key_prefix=<{}字>", final_base,
                       key.size()));
  return ModelClient{std::move(final_base), std::move(key), kModelConnectTimeout};
}

Result<ClientAndModel> get_chat_client_and_model(const AppHandle& app) {
  return client_and_model(app, AiCapability::Chat, "get_chat_client_and_model");
}

Result<ClientAndModel> get_vision_client_and_model(const AppHandle& app) {
  return client_and_model(app, AiCapability::Vision, "get_vision_client_and_model");
}

Result<ClientAndModel> get_embedding_client_and_model(const AppHandle& app) {
  return client_and_model(app, AiCapability::Embedding, "get_embedding_client_and_model");
}

Result<std::optional<ClientAndModel>> try_get_vision_client_and_model(const AppHandle& app) {
  KYV_TRY(auto config, ensure_ai_config_initialized(app));
  const auto& vision = config.routing.vision;
  if (utf8::trim(vision.endpoint_id).empty() || utf8::trim(vision.model).empty())
    return std::optional<ClientAndModel>();
  KYV_TRY(auto resolved, get_vision_client_and_model(app));
  return std::optional<ClientAndModel>(std::move(resolved));
}

Result<std::optional<MemoryBackgroundChat>> try_resolve_memory_background_chat(const AppHandle& app) {
  KYV_TRY(auto config, ensure_ai_config_initialized(app));
  std::string id = trimmed(config.routing.memory.endpoint_id);
  std::string model = trimmed(config.routing.memory.model);
  if (id.empty() || model.empty()) return std::optional<MemoryBackgroundChat>();
  KYV_TRY(const AiEndpoint* endpoint,
          find_optional_route_endpoint(config, id,
                                       {"记忆整理路由引用了不存在的连接: {}", "记忆整理路由引用了已禁用的连接: {}"}));
  log::raw(fmt::format("[memory_route] using endpoint={} model={}", endpoint->id, model));
  KYV_TRY(auto client, build_client(*endpoint));
  std::optional<uint32_t> max_tokens = config.routing.memory.max_tokens;
  if (max_tokens == 0u) max_tokens.reset();
  return std::optional<MemoryBackgroundChat>(MemoryBackgroundChat{std::move(client), model, max_tokens});
}

Result<std::optional<ResolvedSpeechStt>> try_resolve_speech_stt(const AppHandle& app) {
  KYV_TRY(auto config, ensure_ai_config_initialized(app));
  const auto& stt = config.routing.stt;
  std::string id = trimmed(stt.endpoint_id);
  std::string model = trimmed(stt.model);
  if (id.empty() || model.empty()) return std::optional<ResolvedSpeechStt>();
  KYV_TRY(const AiEndpoint* endpoint,
          find_optional_route_endpoint(config, id, {"语音转写路由无效：连接不存在", "语音转写连接已禁用: {}"}));
  return std::optional<ResolvedSpeechStt>(
      ResolvedSpeechStt{trim_base_url(endpoint->base_url), trimmed(endpoint->api_key), model, stt.language});
}

Result<std::optional<ResolvedSpeechTts>> try_resolve_speech_tts(const AppHandle& app) {
  KYV_TRY(auto config, ensure_ai_config_initialized(app));
  const auto& tts = config.routing.tts;
  std::string id = trimmed(tts.endpoint_id);
  std::string model = trimmed(tts.model);
  if (id.empty() || model.empty()) return std::optional<ResolvedSpeechTts>();
  KYV_TRY(const AiEndpoint* endpoint,
          find_optional_route_endpoint(config, id, {"文本转语音路由无效：连接不存在", "文本转语音连接已禁用: {}"}));
  std::string voice = trimmed(tts.voice);
  if (voice.empty()) voice = default_tts_voice();
  std::string format = utf8::to_ascii_lower(utf8::trim(tts.response_format));
  if (format.empty()) format = default_tts_format();
  return std::optional<ResolvedSpeechTts>(ResolvedSpeechTts{trim_base_url(endpoint->base_url),
                                                            trimmed(endpoint->api_key), model, voice, format});
}

std::string seed_plan_api_key(const AppHandle& app) {
  auto stored = doc_store::get_ai_config(app, kAiConfigKey);
  if (!stored || !*stored) return "";
  auto parsed = parse_ai_config(**stored);
  if (!parsed) return "";
  auto normalized = normalize_ai_config(std::move(*parsed));
  if (!normalized) return "";
  for (const auto& e : normalized->endpoints) {
    if (e.id != kPaidModelsEndpointId || !e.enabled) continue;
    std::string key = trimmed(e.api_key);
    if (key.empty() || trim_base_url(e.base_url).empty()) return "";
    return key;
  }
  return "";
}

}  // namespace kyv::ai_config
