#include "ai_client/tool_round_settings.h"

#include <memory>
#include <mutex>

#include "ai_client/respond_finalizer_env.h"
#include "core/managed_state.h"
#include "tool_call_parser/tool_call_parser.h"

namespace kyv::ai_client {
namespace {

std::shared_ptr<ToolRoundSettings> settings(const AppHandle& app) {
  return app.states ? app.states->get<ToolRoundSettings>() : nullptr;
}

struct Parser {
  std::mutex mu;
  TextToolCallCounter counter;  // guarded by mu
};

Parser& parser() {
  static Parser instance;
  return instance;
}

}  // namespace

bool capability_respond_finalizer_enabled(const AppHandle& app, AiCapability capability) {
  if (auto s = settings(app)) return s->capability_respond_finalizer_enabled(app, capability);
  return capability != AiCapability::Embedding && respond_finalizer_enabled_from_env();
}

std::optional<std::string> resolve_prompt_cache_key(const AppHandle& app, const std::optional<std::string>& hint) {
  if (auto s = settings(app)) return s->resolve_prompt_cache_key(app, hint);
  return std::nullopt;
}

void set_text_tool_call_parser(TextToolCallCounter counter) {
  std::lock_guard lock(parser().mu);
  parser().counter = std::move(counter);
}

size_t count_text_tool_calls(std::string_view text) {
  TextToolCallCounter counter;
  {
    std::lock_guard lock(parser().mu);
    counter = parser().counter;
  }
  return counter ? counter(text) : 0;
}

void install_text_tool_call_parser() {
  set_text_tool_call_parser([](std::string_view text) { return tool_call_parser::parse_text_tool_calls(text).size(); });
}

}  // namespace kyv::ai_client
