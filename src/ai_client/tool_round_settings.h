// What the tool rounds need beyond the model routes: the respond-finaliser
// switch and the prompt-cache key of a request (both read from the model
// configuration, which sits above this module and installs an implementation
// as managed state), and the text tool-call parser (a hook, so that tests can
// stand in for it; start-up installs the real one).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai_client/routes.h"

namespace kyv::ai_client {

class ToolRoundSettings {
 public:
  virtual ~ToolRoundSettings() = default;
  virtual bool capability_respond_finalizer_enabled(const AppHandle& app, AiCapability capability) = 0;
  // The request's prompt-cache key from the caller's hint, or nothing.
  virtual std::optional<std::string> resolve_prompt_cache_key(const AppHandle& app,
                                                              const std::optional<std::string>& hint) = 0;
};

// Through the managed ToolRoundSettings. Without one the environment switch
// alone decides the finaliser (never for embeddings), and no key is sent.
bool capability_respond_finalizer_enabled(const AppHandle& app, AiCapability capability);
std::optional<std::string> resolve_prompt_cache_key(const AppHandle& app, const std::optional<std::string>& hint);

// Counts the tool calls written as text in an answer. Until the parser is
// installed no answer holds any.
using TextToolCallCounter = std::function<size_t(std::string_view)>;
void set_text_tool_call_parser(TextToolCallCounter counter);
size_t count_text_tool_calls(std::string_view text);

// Installs the text tool-call parser as the counter above (start-up calls
// this once; it replaces any counter set before).
void install_text_tool_call_parser();

}  // namespace kyv::ai_client
