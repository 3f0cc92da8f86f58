// Steps of the full path up to the message list: the role's style, skills
// and tools, the memory context, the prompt layers and the turn context with
// the text of the first user message.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "prompt/sections.h"
#include "rag_turn/memory_context.h"
#include "rag_turn/prompt_layers.h"
#include "shell_common/style_config.h"
#include "tools_config/selection.h"

namespace kyv::vector_store {

struct TurnState;

// Retrieval and file tools a choice-only reply does not need.
inline constexpr std::string_view kChoiceOnlyStrippedTools[] = {
    "Fl", "Fk", "Fm", "Fd", "Fr", "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts",
    "Tr", "Hl", "Hc", "Hd", "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc"};

struct TurnPrompt {
  style_config::ResolvedStyle style;
  system_prompt_builder::RagSkillsSection skills;  // both texts with the tool-server guidance
  tools_config::ToolDefinitions tools;
  std::vector<std::string> tool_names;  // as recorded with the prompt
  MemoryContext memory;
  PromptLayers layers;
  std::string guardrail_text;
  std::string guardrail_hash;
  std::string user_message_text;
};

std::vector<std::string> tool_names_of(const tools_config::ToolDefinitions& tools);
bool has_tool(const tools_config::ToolDefinitions& tools, std::string_view name);

// Removes the retrieval and file tools; others (tool-server tools included) stay.
tools_config::ToolDefinitions strip_choice_only_tools(tools_config::ToolDefinitions tools);

// Steps 22–25 of the driver: role, memory, tools, the prompt-built records,
// the "Py" rule, the layers and the turn context.
// A cancel during the collaboration coordinator ends the turn here.
Result<TurnPrompt> build_turn_prompt(TurnState& turn);

}  // namespace kyv::vector_store
