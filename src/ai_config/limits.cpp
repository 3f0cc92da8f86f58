#include "ai_config/limits.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "ai_client/respond_finalizer_env.h"
#include "ai_client/token_estimate.h"
#include "ai_config/whole_number.h"
#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/settings.h"

namespace kyv::ai_config {
namespace {

constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();

std::optional<uint64_t> env_whole_number(const char* name) {
  auto value = env::get(name);
  if (!value) return std::nullopt;
  return parse_whole_number(*value);
}

uint64_t clamp_k(uint32_t k) { return std::clamp<uint64_t>(k, 32, 2048); }

}  // namespace

PromptCacheContext PromptCacheContext::rag_session(const std::optional<std::string>& session_id,
                                                   const std::string& request_id) {
  if (session_id) {
    std::string_view id = utf8::trim(*session_id);
    if (!id.empty()) return PromptCacheContext{fmt::format("rag:session:{}", id)};
  }
  return PromptCacheContext{fmt::format("rag:anon:{}", request_id)};
}

std::string default_prompt_cache_key_prefix() { return "kyv"; }

uint64_t get_context_window_chars_for_capability(const AppHandle& app, AiCapability capability) {
  uint64_t k = legacy_context_window_k_value(app);
  if (capability != AiCapability::Embedding) {
    if (auto config = ensure_ai_config_initialized(app)) {
      const auto& route = capability == AiCapability::Chat ? config->routing.chat : config->routing.vision;
      if (route.context_window_k) k = clamp_k(*route.context_window_k);
    }
  }
  return k * 1000;
}

uint32_t max_completion_tokens_inner(const AppHandle& app, const Json& messages,
                                     const std::vector<ai_client::ToolDefinition>* tools, AiCapability capability) {
  uint64_t window = get_context_window_chars_for_capability(app, capability);
  uint64_t input = std::min(ai_client::estimate_messages_input_tokens(messages), kU32Max);
  if (tools) input = std::min(input + std::min(ai_client::estimate_tools_schema_tokens(*tools), kU32Max), kU32Max);
  uint64_t ceiling = 32768;
  if (auto v = env_whole_number("KYV_AI_MAX_TOKENS_CEILING"); v && *v >= 256 && *v <= kU32Max) ceiling = *v;
  uint64_t budget = window > input ? std::max<uint64_t>(window - input, 512) : 4096;
  return static_cast<uint32_t>(std::min(budget, ceiling));
}

uint32_t get_tool_react_max_loops(const AppHandle& app) {
  if (auto v = env_whole_number("KYV_TOOL_REACT_MAX_LOOPS"); v && *v > 0)
    return static_cast<uint32_t>(std::clamp<uint64_t>(*v, 8, 256));
  if (auto stored = doc_store::get_ai_config(app, "tool_react_max_loops"); stored && *stored) {
    if (auto v = parse_whole_number(**stored); v && *v > 0) {
      log::raw(fmt::format("[ai_client] ai_config key `{}` is deprecated; remove it to use context-derived tool "
                           "ReAct max loops (env `{}` still supported)",
                           "tool_react_max_loops", "KYV_TOOL_REACT_MAX_LOOPS"));
      return static_cast<uint32_t>(std::clamp<uint64_t>(*v, 8, 256));
    }
  }
  uint64_t k = 0;
  auto config = ensure_ai_config_initialized(app);
  if (config && config->routing.chat.context_window_k)
    k = clamp_k(*config->routing.chat.context_window_k);
  else
    k = legacy_context_window_k_value(app);
  return static_cast<uint32_t>(std::clamp<uint64_t>((48 * k + 64) / 128, 16, 128));
}

std::optional<std::string> resolve_prompt_cache_key(const AppHandle& app, const PromptCacheContext* context) {
  auto config = ensure_ai_config_initialized(app);
  if (!config || !context || !context->key || !config->prompt_cache.enabled) return std::nullopt;
  std::string_view key = utf8::trim(*context->key);
  if (key.empty()) return std::nullopt;
  std::string_view prefix = utf8::trim(config->prompt_cache.key_prefix);
  if (prefix.empty()) return std::string(key);
  return fmt::format("{}:{}", prefix, key);
}

bool capability_respond_finalizer_enabled(const AppHandle& app, AiCapability capability) {
  if (capability == AiCapability::Embedding) return false;
  bool from_env = ai_client::respond_finalizer_enabled_from_env();
  auto config = ensure_ai_config_initialized(app);
  if (!config) return from_env;
  const auto& route = capability == AiCapability::Chat ? config->routing.chat : config->routing.vision;
  if (utf8::trim(route.model).starts_with("chat:")) return false;
  return from_env || route.respond_finalizer.value_or(false);
}

}  // namespace kyv::ai_config
