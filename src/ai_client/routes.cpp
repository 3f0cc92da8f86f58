#include "ai_client/routes.h"

#include <memory>

#include "core/managed_state.h"

namespace kyv::ai_client {
namespace {

std::shared_ptr<ModelRoutes> routes(const AppHandle& app) {
  return app.states ? app.states->get<ModelRoutes>() : nullptr;
}

}  // namespace

std::string_view capability_name(AiCapability capability) {
  switch (capability) {
    case AiCapability::Chat: return "Chat";
    case AiCapability::Embedding: return "Embedding";
    case AiCapability::Vision: return "Vision";
  }
  return "Chat";
}

http::Headers EndpointClient::headers() const {
  http::Headers out;
  out.emplace_back("Authorization", "Bearer " + api_key);
  if (!organization.empty()) out.emplace_back("OpenAI-Organization", organization);
  if (!project.empty()) out.emplace_back("OpenAI-Project", project);
  out.emplace_back("OpenAI-Beta", "assistants=v2");
  return out;
}

Result<ClientAndModel> get_chat_client_and_model(const AppHandle& app) {
  auto r = routes(app);
  if (!r) return fail(std::string(kNoModelRoutesText));
  return r->get_chat_client_and_model(app);
}

Result<ClientAndModel> get_vision_client_and_model(const AppHandle& app) {
  auto r = routes(app);
  if (!r) return fail(std::string(kNoModelRoutesText));
  return r->get_vision_client_and_model(app);
}

Result<std::optional<MemoryBackgroundRoute>> try_resolve_memory_background_chat(const AppHandle& app) {
  auto r = routes(app);
  if (!r) return fail(std::string(kNoModelRoutesText));
  return r->try_resolve_memory_background_chat(app);
}

uint32_t max_completion_tokens_inner(const AppHandle& app, const Json& messages,
                                     const std::vector<ToolDefinition>* tools, AiCapability capability) {
  auto r = routes(app);
  return r ? r->max_completion_tokens_inner(app, messages, tools, capability) : 4096;
}

AiHttpRetryPolicy ai_http_retry_policy(const AppHandle& app) {
  auto r = routes(app);
  return r ? r->ai_http_retry_policy(app) : AiHttpRetryPolicy{};
}

}  // namespace kyv::ai_client
