// Numbers derived from the model configuration: context windows, answer
// budgets, the tool-round limit, the prompt-cache key and the respond
// finaliser switch. None fails: a missing or unreadable input falls back to a
// fixed default. Environment variables are read on every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai_client/make_tool.h"
#include "ai_config/routes.h"
#include "core/json.h"

namespace kyv::ai_config {

// The prompt-cache context of one request: the key the caller proposes.
struct PromptCacheContext {
  std::optional<std::string> key;

  // "rag:session:{trimmed id}" for a non-blank session, else "rag:anon:{request id}".
  static PromptCacheContext rag_session(const std::optional<std::string>& session_id, const std::string& request_id);
};

// "kyv"
std::string default_prompt_cache_key_prefix();

// The capability's context window (K × 1000). Embedding always uses the
// legacy setting; chat and vision their route's contextWindowK when set.
uint64_t get_context_window_chars_for_capability(const AppHandle& app, AiCapability capability);
// The answer's token budget: window minus the input estimate (at least 512;
// 4096 when the input fills the window), at most KYV_AI_MAX_TOKENS_CEILING
// (default 32768). `messages` is the request's JSON message array.
uint32_t max_completion_tokens_inner(const AppHandle& app, const Json& messages,
                                     const std::vector<ai_client::ToolDefinition>* tools, AiCapability capability);
// The maximum number of tool rounds in one turn.
uint32_t get_tool_react_max_loops(const AppHandle& app);
// "{prefix}:{trimmed key}" when the cache is enabled and the context holds a
// non-blank key; nothing otherwise.
std::optional<std::string> resolve_prompt_cache_key(const AppHandle& app, const PromptCacheContext* context);
bool capability_respond_finalizer_enabled(const AppHandle& app, AiCapability capability);

}  // namespace kyv::ai_config
