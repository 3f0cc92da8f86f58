// The document editor's one-shot AI actions: polish, comment, continue,
// complete from an instruction, and write or change a Mermaid diagram or an
// Excalidraw drawing. Each sends a fixed system prompt and one user message
// through `chat` and returns the answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_client/routes.h"
#include "core/result.h"

namespace kyv::commands {
class Router;
}

namespace kyv::ai_client {

Result<std::string> ai_polish(const AppHandle& app, std::string_view text);
Result<std::string> ai_comment(const AppHandle& app, std::string_view text);
Result<std::string> ai_continue(const AppHandle& app, std::string_view text);
Result<std::string> ai_complete(const AppHandle& app, std::string_view prompt, const std::optional<std::string>& context);
Result<std::string> ai_mermaid_complete(const AppHandle& app, std::string_view prompt,
                                        const std::optional<std::string>& context);
Result<std::string> ai_excalidraw_complete(const AppHandle& app, std::string_view prompt,
                                           const std::optional<std::string>& context);

// The system prompts as sent (the drawing ones without an extended reference).
std::string_view editor_system_prompt(std::string_view command);

void register_commands(commands::Router& router);

}  // namespace kyv::ai_client
