// The confirmation message of a plan formed in a chat-platform conversation,
// where the user approves it by answering in the chat.
#pragma once

#include <string>
#include <string_view>

#include "agent/plan_records.h"

namespace kyv::plan_channel_revision {

inline constexpr std::size_t kChannelPlanGoalMaxChars = 800;

// Header, title line (when the trimmed title is not empty), id line, one line
// per step ordered by index ("{index + 1}. [{kind}] {goal, first 800
// characters}"), then the closing line.
std::string format_pending_plan_for_channel(const agent::AgentPlanMeta& plan, std::string_view plan_id);

}  // namespace kyv::plan_channel_revision
