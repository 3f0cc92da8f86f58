#include "ai_config/store.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "ai_config/normalize.h"
#include "ai_config/whole_number.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/hooks.h"
#include "doc_store/settings.h"

namespace kyv::ai_config {
namespace {

constexpr std::string_view kMaskPrefix = "••••";

// A legacy setting, trimmed; a read error counts as missing.
std::string legacy_setting(const AppHandle& app, const char* key) {
  auto value = doc_store::get_ai_config(app, key);
  if (!value || !*value) return "";
  return std::string(utf8::trim(**value));
}

std::string or_default(std::string value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

AiDefaults migrated_from_legacy(const AppHandle& app) {
  std::string base = rewrite_legacy_default_ai_base_url(
      or_default(legacy_setting(app, "base_url"), kDefaultEndpointBaseUrl));
  std::string key = or_default(legacy_setting(app, "api_key"), kDefaultEndpointApiKey);
  std::string chat_model = or_default(legacy_setting(app, "model"), "chat:latest");
  std::string embedding_model = or_default(legacy_setting(app, "embedding_model"), "embedding:latest");

  AiDefaults doc;
  doc.endpoints.push_back(AiEndpoint{"default", "默认连接", std::string(kProviderOpenAiCompatible), base, key, true});
  doc.routing.chat = AiRouteConfig{"default", chat_model, 500, std::nullopt};
  doc.routing.embedding = AiRouteConfig{"default", embedding_model, std::nullopt, std::nullopt};
  doc.routing.vision = AiRouteConfig{"default", chat_model, std::nullopt, std::nullopt};
  doc.routing.stt = AiSttRouteConfig{"default", "whisper", std::nullopt};
  doc.routing.tts = AiTtsRouteConfig{"default", "tts-1-hd", default_tts_voice(), default_tts_format()};
  return doc;
}

void mask_json_keys(Json& value) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "apiKey" && it.value().is_string())
        it.value() = mask_api_key(it.value().get<std::string>());
      else
        mask_json_keys(it.value());
    }
  } else if (value.is_array()) {
    for (auto& element : value) mask_json_keys(element);
  }
}

// The last stored document read and what it normalises to: the model
// configuration is read on every model request, and a document that did not
// change need not be parsed again.
struct NormalizedCache {
  std::mutex mu;
  std::string text;                   // guarded by mu
  std::optional<AiDefaults> config;   // guarded by mu
};

NormalizedCache& normalized_cache() {
  static auto* cache = new NormalizedCache;
  return *cache;
}

}  // namespace

Result<void> save_ai_config(const AppHandle& app, const AiDefaults& config) {
  return doc_store::config_set(app, kAiConfigKey, ai_config_to_text(config));
}

Result<AiDefaults> ensure_ai_config_initialized(const AppHandle& app) {
  KYV_TRY(auto stored, doc_store::get_ai_config(app, kAiConfigKey));
  if (stored) {
    auto& cache = normalized_cache();
    {
      std::lock_guard lock(cache.mu);
      if (cache.config && cache.text == *stored) return *cache.config;
    }
    auto parsed = parse_ai_config(*stored);
    if (!parsed) return fail(fmt::format("AI 配置解析失败: {}", parsed.error()));
    bool legacy = std::any_of(parsed->endpoints.begin(), parsed->endpoints.end(),
                              [](const AiEndpoint& e) { return is_legacy_default_ai_base_url(e.base_url); });
    KYV_TRY(auto normalized, normalize_ai_config(std::move(*parsed)));
    if (legacy) {
      KYV_TRY_VOID(save_ai_config(app, normalized));
    } else {
      std::lock_guard lock(cache.mu);
      cache.text = *stored;
      cache.config = normalized;
    }
    return normalized;
  }
  KYV_TRY(auto normalized, normalize_ai_config(migrated_from_legacy(app)));
  KYV_TRY_VOID(save_ai_config(app, normalized));
  return normalized;
}

Result<AiDefaults> ai_config_set(const AppHandle& app, AiDefaults config) {
  KYV_TRY(auto normalized, normalize_ai_config(std::move(config)));
  KYV_TRY_VOID(save_ai_config(app, normalized));
  return normalized;
}

AiDefaults default_ai_config() {
  AiDefaults doc;
  doc.endpoints.push_back(AiEndpoint{"chat", "默认连接", std::string(kProviderOpenAiCompatible),
                                     std::string(kDefaultEndpointBaseUrl), std::string(kDefaultEndpointApiKey),
                                     true});
  doc.routing.chat = AiRouteConfig{"chat", "chat:latest", std::nullopt, std::nullopt};
  doc.routing.embedding = AiRouteConfig{"chat", "embedding:latest", std::nullopt, std::nullopt};
  doc.routing.vision = AiRouteConfig{"chat", "vision:latest", std::nullopt, std::nullopt};
  doc.routing.stt = AiSttRouteConfig{"chat", "whisper", std::nullopt};
  doc.routing.tts = AiTtsRouteConfig{"chat", "tts-1-hd", default_tts_voice(), default_tts_format()};
  return doc;
}

uint32_t legacy_context_window_k_value(const AppHandle& app) {
  auto stored = doc_store::get_ai_config(app, "context_window_k");
  if (!stored || !*stored) return 500;
  auto value = parse_whole_number(**stored);
  if (!value) return 500;
  return static_cast<uint32_t>(std::clamp<uint64_t>(*value, 32, 2048));
}

AiHttpRetryPolicy ai_http_retry_policy(const AppHandle& app) {
  AiHttpRetryPolicy policy;
  if (auto loaded = ensure_ai_config_initialized(app)) {
    policy = loaded->http_retry;
  } else {
    log::raw(fmt::format("[AI http_retry] 读取配置失败，使用默认重试策略: {}", loaded.error()));
    policy = default_ai_config().http_retry;
  }
  uint32_t retries = policy.max_retries;
  policy = clamp_http_retry_policy(policy);
  policy.max_retries = retries == 0 ? 3 : std::min<uint32_t>(retries, 20);
  return policy;
}

std::string mask_api_key(const std::string& key) {
  if (key.empty()) return "";
  size_t count = utf8::char_count(key);
  if (count < 8) return std::string(kMaskPrefix);
  return std::string(kMaskPrefix) + key.substr(utf8::byte_offset(key, count - 4));
}

bool is_masked_api_key(const std::string& key) {
  if (!key.starts_with(kMaskPrefix)) return false;
  size_t count = utf8::char_count(key);
  return count == 4 || count == 8;
}

Json masked_ai_config_json(const AiDefaults& config) {
  AiDefaults copy = config;
  for (auto& e : copy.endpoints) e.api_key = mask_api_key(e.api_key);
  return ai_config_to_json(copy);
}

namespace {
// "ai.config" text as a JSON object, or the configuration's parse failure.
Result<Json> ai_config_object(const std::string& text) {
  auto parsed = parse_json(text);
  if (!parsed) return fail(fmt::format("AI 配置解析失败: {}", parsed.error()));
  // The decoder's own text would quote the value, and with it any key.
  if (!parsed->is_object()) {
    return fail(fmt::format("AI 配置解析失败: invalid type: {}, expected struct AiDefaults", parsed->type_name()));
  }
  return std::move(*parsed);
}
}  // namespace

Result<std::optional<std::string>> masked_setting_value(const std::string& key,
                                                        const std::optional<std::string>& value) {
  if (key != kAiConfigKey || !value) return value;
  // A document we cannot read may hold a key anywhere: it is not shown.
  KYV_TRY(Json json, ai_config_object(*value));
  strip_json_marks(json);
  mask_json_keys(json);
  return dump_compact(json);
}

Result<void> restore_masked_api_keys(const AppHandle& app, AiDefaults& config) {
  std::optional<AiDefaults> stored;
  for (auto& e : config.endpoints) {
    if (!is_masked_api_key(e.api_key)) continue;
    if (!stored) {
      auto loaded = ensure_ai_config_initialized(app);
      stored = loaded ? std::move(*loaded) : AiDefaults{};
    }
    std::string id(utf8::trim(e.id));
    std::string base = rewrite_legacy_default_ai_base_url(e.base_url);
    auto match = std::find_if(stored->endpoints.begin(), stored->endpoints.end(), [&](const AiEndpoint& s) {
      return s.id == id && s.base_url == base && mask_api_key(s.api_key) == e.api_key;
    });
    if (match == stored->endpoints.end())
      return fail(fmt::format("AI 连接 {} 的 API Key 已隐藏，连接地址变更后请重新填写", utf8::trim(e.name)));
    e.api_key = match->api_key;
  }
  return ok();
}

namespace {

std::string string_member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_masked_key_member(const Json& object) {
  auto it = object.find("apiKey");
  return it != object.end() && it->is_string() && is_masked_api_key(it->get<std::string>());
}

// Pointers to every masked "apiKey" text member.
void collect_masked_keys(const Json& value, const Json::json_pointer& at, std::vector<Json::json_pointer>& out) {
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key() == "apiKey" && it->is_string()) {
        if (is_masked_api_key(it->get<std::string>())) out.push_back(at / it.key());
      } else {
        collect_masked_keys(*it, at / it.key(), out);
      }
    }
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) collect_masked_keys(value[i], at / i, out);
  }
}

}  // namespace

Result<std::string> restore_masked_setting_value(const AppHandle& app, const std::string& key,
                                                 const std::string& value) {
  if (key != kAiConfigKey) return value;
  KYV_TRY(Json json, ai_config_object(value));
  strip_json_marks(json);
  bool changed = false;

  // Connections: matched by id and base address, exactly as for ai_config_set.
  Json* endpoints = nullptr;
  if (json.is_object()) {
    auto it = json.find("endpoints");
    if (it != json.end() && it->is_array()) endpoints = &*it;
  }
  if (endpoints) {
    AiDefaults probe;
    std::vector<size_t> at;
    for (size_t i = 0; i < endpoints->size(); ++i) {
      const Json& e = (*endpoints)[i];
      if (!e.is_object() || !is_masked_key_member(e)) continue;
      AiEndpoint endpoint;
      endpoint.id = string_member(e, "id");
      endpoint.name = string_member(e, "name");
      endpoint.base_url = string_member(e, "baseUrl");
      endpoint.api_key = string_member(e, "apiKey");
      probe.endpoints.push_back(std::move(endpoint));
      at.push_back(i);
    }
    if (!at.empty()) {
      KYV_TRY_VOID(restore_masked_api_keys(app, probe));
      for (size_t n = 0; n < at.size(); ++n) (*endpoints)[at[n]]["apiKey"] = probe.endpoints[n].api_key;
      changed = true;
    }
  }

  // Any other key member: the stored document's member at the same place.
  std::vector<Json::json_pointer> others;
  collect_masked_keys(json, Json::json_pointer(), others);
  if (!others.empty()) {
    KYV_TRY(auto stored_text, doc_store::get_ai_config(app, kAiConfigKey));
    Json stored;
    if (stored_text) {
      if (auto p = parse_json(*stored_text)) {
        stored = std::move(*p);
        strip_json_marks(stored);
      }
    }
    for (const auto& at : others) {
      const Json* old = stored.contains(at) ? &stored.at(at) : nullptr;
      std::string sent = json[at].get<std::string>();
      if (!old || !old->is_string() || mask_api_key(old->get<std::string>()) != sent)
        return fail("API Key 已隐藏，请重新填写");
      json[at] = old->get<std::string>();
    }
    changed = true;
  }
  return changed ? dump_compact(json) : value;
}

void install_setting_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& h) {
    h.display_setting_value = masked_setting_value;
    h.prepare_setting_value = restore_masked_setting_value;
  });
}

Result<std::string> resolve_masked_api_key(const AppHandle& app, const std::string& base_url,
                                           const std::string& api_key) {
  if (!is_masked_api_key(api_key)) return api_key;
  KYV_TRY(auto stored, ensure_ai_config_initialized(app));
  std::string base = trim_base_url(base_url);
  for (const auto& s : stored.endpoints) {
    if (!s.base_url.empty() && trim_base_url(s.base_url) == base && mask_api_key(s.api_key) == api_key)
      return s.api_key;
  }
  return fail("API Key 已隐藏，请重新填写");
}

}  // namespace kyv::ai_config
