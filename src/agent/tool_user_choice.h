// A multiple-choice question put before the user: the `Io` arm and the
// handling of its rewrite "__emit_user_choice__".
//
// The executor only shows the choice ("agent-request-user-choice") and tells
// the model to wait; the turn pipeline holds the question and resumes the
// turn with the user's answer as the tool result.
#pragma once

#include <string>
#include <string_view>

#include "agent/tool_routes.h"

namespace kyv::agent {

inline constexpr std::string_view kUserChoiceName = "__emit_user_choice__";
inline constexpr std::string_view kUserChoiceReply =
    "（已向用户展示选项，请等待用户选择。用户选择后将作为工具结果继续。）";

// "ops" (a list with at least one string), "af" (loose flag, default true)
// and "q" (trimmed) → a rewrite to "__emit_user_choice__".
ArmResult io_arm(const ArmCall& arm);

// Shows the choice of a rewritten object ("options" or "ops",
// "allow_free_input", "question"/"prompt"/"questionText"), announces it under
// the code label, records it and answers kUserChoiceReply.
std::string emit_user_choice(const ToolCallContext& call, std::string_view code_label, const SortedJson& payload);

}  // namespace kyv::agent
