#include "ai_config/normalize.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::ai_config {
namespace {

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

const AiEndpoint* find_endpoint(const std::vector<AiEndpoint>& endpoints, std::string_view id) {
  for (const auto& e : endpoints)
    if (e.id == id) return &e;
  return nullptr;
}

void ensure_builtin_endpoint(std::vector<AiEndpoint>& endpoints) {
  for (auto& e : endpoints) {
    if (e.id != kBuiltinEndpointId) continue;
    e.name = std::string(kBuiltinEndpointName);
    e.provider = std::string(kProviderBuiltinEmbedding);
    e.base_url.clear();
    e.api_key.clear();
    e.enabled = true;
    return;
  }
  endpoints.push_back(AiEndpoint{std::string(kBuiltinEndpointId), std::string(kBuiltinEndpointName),
                                 std::string(kProviderBuiltinEmbedding), "", "", true});
}

Result<std::vector<AiEndpoint>> normalize_endpoints(const std::vector<AiEndpoint>& endpoints) {
  std::vector<AiEndpoint> out;
  std::set<std::string> seen;
  for (const auto& e : endpoints) {
    std::string id = trimmed(e.id);
    std::string name = trimmed(e.name);
    std::string provider = trimmed(e.provider);
    std::string base = rewrite_legacy_default_ai_base_url(e.base_url);
    std::string key = trimmed(e.api_key);
    if (id.empty()) return fail("AI 连接 id 不能为空");
    if (!seen.insert(id).second) return fail(fmt::format("AI 连接 id 重复: {}", id));
    if (name.empty()) return fail(fmt::format("AI 连接名称不能为空: {}", id));
    if (id == kBuiltinEndpointId || provider == kProviderBuiltinEmbedding) {
      if (id != kBuiltinEndpointId) return fail(fmt::format("内置 embedding 连接 id 须为 {}", kBuiltinEndpointId));
      out.push_back(AiEndpoint{id, name, std::string(kProviderBuiltinEmbedding), "", "", e.enabled});
      continue;
    }
    if (provider != kProviderOpenAiCompatible) return fail(fmt::format("暂不支持的 provider: {}", provider));
    if (base.empty()) return fail(fmt::format("AI 连接 {} 的 Base URL 不能为空", name));
    if (!has_http_scheme(base))
      return fail(fmt::format("AI 连接 {} 的 Base URL 必须以 http:// 或 https:// 开头", name));
    if (contains_whitespace(base)) return fail(fmt::format("AI 连接 {} 的 Base URL 包含空白字符", name));
    out.push_back(AiEndpoint{id, name, provider, base, key, e.enabled});
  }
  return out;
}

Result<AiRouteConfig> normalize_required_route(const std::vector<AiEndpoint>& endpoints, std::string_view label,
                                               AiRouteConfig route) {
  route.endpoint_id = trimmed(route.endpoint_id);
  route.model = trimmed(route.model);
  if (route.endpoint_id.empty()) return fail(fmt::format("{} 路由未选择连接", label));
  const AiEndpoint* e = find_endpoint(endpoints, route.endpoint_id);
  if (!e) return fail(fmt::format("{} 路由引用了不存在的连接: {}", label, route.endpoint_id));
  if (!e->enabled) return fail(fmt::format("{} 路由引用了已禁用的连接: {}", label, e->name));
  if (route.model.empty()) return fail(fmt::format("{} 路由的模型不能为空", label));
  if (route.context_window_k && (*route.context_window_k < 32 || *route.context_window_k > 2048))
    route.context_window_k.reset();
  return route;
}

// The shared shape of the three optional routes: off when both are empty, an
// error when only one is, otherwise an enabled connection must exist.
enum class OptionalRoute { Off, On };
Result<OptionalRoute> check_optional_route(const std::vector<AiEndpoint>& endpoints, const std::string& endpoint_id,
                                           const std::string& model, std::string_view half_filled,
                                           std::string_view label) {
  if (endpoint_id.empty() && model.empty()) return OptionalRoute::Off;
  if (endpoint_id.empty() || model.empty()) return fail(std::string(half_filled));
  const AiEndpoint* e = find_endpoint(endpoints, endpoint_id);
  if (!e) return fail(fmt::format("{}路由引用了不存在的连接: {}", label, endpoint_id));
  if (!e->enabled) return fail(fmt::format("{}路由引用了已禁用的连接: {}", label, e->name));
  return OptionalRoute::On;
}

Result<AiSttRouteConfig> normalize_optional_stt(const std::vector<AiEndpoint>& endpoints, AiSttRouteConfig stt) {
  stt.endpoint_id = trimmed(stt.endpoint_id);
  stt.model = trimmed(stt.model);
  if (stt.language) {
    stt.language = trimmed(*stt.language);
    if (stt.language->empty()) stt.language.reset();
  }
  KYV_TRY(auto state, check_optional_route(endpoints, stt.endpoint_id, stt.model,
                                           "语音转写：请同时选择连接并填写转写模型，或两者皆留空以关闭该能力",
                                           "语音转写"));
  if (state == OptionalRoute::Off) return AiSttRouteConfig{};
  return stt;
}

}  // namespace

std::string trim_base_url(std::string_view base_url) {
  std::string_view s = utf8::trim(base_url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool contains_whitespace(std::string_view text) {
  for (char32_t ch : utf8::chars(text))
    if (utf8::is_whitespace(ch)) return true;
  return false;
}

bool has_http_scheme(std::string_view text) { return text.starts_with("http://") || text.starts_with("https://"); }

bool is_legacy_default_ai_base_url(std::string_view base_url) {
  std::string s = trim_base_url(base_url);
  if (s.empty()) return false;
  std::string_view v(s);
  if (v == kLegacyDefaultEndpointBaseUrl) return true;
  return v.size() == kLegacyDefaultEndpointBaseUrl.size() + 3 && v.starts_with(kLegacyDefaultEndpointBaseUrl) &&
         v.ends_with("/v1");
}

std::string rewrite_legacy_default_ai_base_url(std::string_view base_url) {
  std::string s = trim_base_url(base_url);
  if (is_legacy_default_ai_base_url(s)) return std::string(kDefaultEndpointBaseUrl);
  return s;
}

Result<AiTtsRouteConfig> normalize_optional_tts(const std::vector<AiEndpoint>& endpoints, AiTtsRouteConfig tts) {
  tts.endpoint_id = trimmed(tts.endpoint_id);
  tts.model = trimmed(tts.model);
  tts.voice = trimmed(tts.voice);
  tts.response_format = utf8::to_ascii_lower(utf8::trim(tts.response_format));
  if (tts.response_format.empty()) tts.response_format = default_tts_format();
  KYV_TRY(auto state, check_optional_route(endpoints, tts.endpoint_id, tts.model,
                                           "文本转语音：请同时选择连接并填写合成模型，或两者皆留空以关闭该能力",
                                           "文本转语音"));
  if (state == OptionalRoute::Off) return AiTtsRouteConfig{};
  if (tts.voice.empty()) tts.voice = default_tts_voice();
  return tts;
}

Result<AiMemoryRouteConfig> normalize_optional_memory(const std::vector<AiEndpoint>& endpoints,
                                                      AiMemoryRouteConfig memory) {
  memory.endpoint_id = trimmed(memory.endpoint_id);
  memory.model = trimmed(memory.model);
  KYV_TRY(auto state,
          check_optional_route(endpoints, memory.endpoint_id, memory.model,
                               "记忆整理小模型：请同时选择连接并填写模型，或两者皆留空以关闭（关闭时使用主聊天模型）",
                               "记忆整理"));
  if (state == OptionalRoute::Off) return AiMemoryRouteConfig{};
  if (memory.max_tokens == 0u) memory.max_tokens.reset();
  return memory;
}

AiHttpRetryPolicy clamp_http_retry_policy(AiHttpRetryPolicy p) {
  p.max_retries = std::min<uint32_t>(p.max_retries, 20);
  p.initial_backoff_ms = std::clamp<uint64_t>(p.initial_backoff_ms, 50, 60000);
  p.max_backoff_ms = std::max(std::min<uint64_t>(p.max_backoff_ms, 120000), p.initial_backoff_ms);
  p.log_max_body_bytes = std::clamp<uint64_t>(p.log_max_body_bytes, 512, 262144);
  p.client_error_body_max_chars = std::clamp<uint64_t>(p.client_error_body_max_chars, 256, 50000);
  if (p.retry_on_http_statuses) {
    auto& s = *p.retry_on_http_statuses;
    std::erase_if(s, [](uint16_t status) { return status < 100 || status > 599; });
  }
  return p;
}

Result<AiDefaults> normalize_ai_config(AiDefaults config) {
  ensure_builtin_endpoint(config.endpoints);
  KYV_TRY(auto endpoints, normalize_endpoints(config.endpoints));
  AiDefaults out;
  auto& r = config.routing;
  KYV_TRY(out.routing.chat, normalize_required_route(endpoints, "聊天", std::move(r.chat)));
  KYV_TRY(out.routing.embedding, normalize_required_route(endpoints, "Embedding", std::move(r.embedding)));
  out.routing.embedding.context_window_k.reset();
  KYV_TRY(out.routing.vision, normalize_required_route(endpoints, "Vision", std::move(r.vision)));
  KYV_TRY(out.routing.stt, normalize_optional_stt(endpoints, std::move(r.stt)));
  KYV_TRY(out.routing.tts, normalize_optional_tts(endpoints, std::move(r.tts)));
  KYV_TRY(out.routing.memory, normalize_optional_memory(endpoints, std::move(r.memory)));
  out.prompt_cache.enabled = config.prompt_cache.enabled;
  out.prompt_cache.key_prefix = trimmed(config.prompt_cache.key_prefix);
  if (out.prompt_cache.key_prefix.empty()) out.prompt_cache.key_prefix = "kyv";
  out.http_retry = clamp_http_retry_policy(config.http_retry);
  out.endpoints = std::move(endpoints);
  return out;
}

}  // namespace kyv::ai_config
