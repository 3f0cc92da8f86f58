// The chat-completions client reaches the configuration through its
// `ModelRoutes` interface: this module sits above it, so it cannot call here
// directly.
#include <memory>

#include "ai_client/tool_round_settings.h"
#include "ai_config/limits.h"
#include "ai_config/routes.h"
#include "ai_config/store.h"

namespace kyv::ai_config {
namespace {

ai_client::EndpointClient endpoint_client(const ModelClient& client) {
  ai_client::EndpointClient out;
  out.api_base = client.api_base;
  out.api_key = client.api_key;
  return out;
}

Result<ai_client::ClientAndModel> converted(Result<ClientAndModel> resolved) {
  if (!resolved) return fail(std::move(resolved).error());
  return ai_client::ClientAndModel{endpoint_client(resolved->client), std::move(resolved->model)};
}

class ConfigModelRoutes final : public ai_client::ModelRoutes {
 public:
  Result<ai_client::ClientAndModel> get_chat_client_and_model(const AppHandle& app) override {
    return converted(ai_config::get_chat_client_and_model(app));
  }
  Result<ai_client::ClientAndModel> get_vision_client_and_model(const AppHandle& app) override {
    return converted(ai_config::get_vision_client_and_model(app));
  }
  Result<std::optional<ai_client::MemoryBackgroundRoute>> try_resolve_memory_background_chat(
      const AppHandle& app) override {
    KYV_TRY(auto resolved, ai_config::try_resolve_memory_background_chat(app));
    if (!resolved) return std::optional<ai_client::MemoryBackgroundRoute>();
    return std::optional<ai_client::MemoryBackgroundRoute>(
        ai_client::MemoryBackgroundRoute{endpoint_client(resolved->client), resolved->model, resolved->max_tokens});
  }
  uint32_t max_completion_tokens_inner(const AppHandle& app, const Json& messages,
                                       const std::vector<ai_client::ToolDefinition>* tools,
                                       AiCapability capability) override {
    return ai_config::max_completion_tokens_inner(app, messages, tools, capability);
  }
  AiHttpRetryPolicy ai_http_retry_policy(const AppHandle& app) override {
    return ai_config::ai_http_retry_policy(app);
  }
};

class ConfigToolRoundSettings final : public ai_client::ToolRoundSettings {
 public:
  bool capability_respond_finalizer_enabled(const AppHandle& app, AiCapability capability) override {
    return ai_config::capability_respond_finalizer_enabled(app, capability);
  }
  std::optional<std::string> resolve_prompt_cache_key(const AppHandle& app,
                                                      const std::optional<std::string>& hint) override {
    PromptCacheContext context{hint};
    return ai_config::resolve_prompt_cache_key(app, &context);
  }
};

}  // namespace

Result<void> install_model_routes(ManagedStates& states) {
  // The settings commands show and take "ai.config" with masked keys too.
  install_setting_hooks();
  KYV_TRY_VOID(states.manage<ai_client::ModelRoutes>(std::make_shared<ConfigModelRoutes>()));
  return states.manage<ai_client::ToolRoundSettings>(std::make_shared<ConfigToolRoundSettings>());
}

}  // namespace kyv::ai_config
