// Plans proposed inside chat-platform conversations: which sessions come from
// an external chat transport, and the registry of the one plan per such
// session that waits for the user's confirmation in the chat.
//
// The registry is process-wide, in memory only, under one mutex held for a
// single lookup or change. Keys are session ids trimmed of white space;
// values are plan ids as given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/plan_records.h"

namespace kyv::plan_channel_revision {

// True when the trimmed id begins "wechat:", "feishu:", "lark:" or
// "telegram:" (case-sensitive; the prefix alone counts). False for none.
bool channel_session_is_external_transport(std::optional<std::string_view> session_id);

// Replaces the session's pending plan; ignored when either trimmed id is empty.
void register_channel_pending_plan(std::string_view session_id, std::string_view plan_id);
// A copy of the session's pending plan id; the entry stays.
std::optional<std::string> peek_channel_pending_plan(std::string_view session_id);
// Removes and returns the session's pending plan id.
std::optional<std::string> take_channel_pending_plan(std::string_view session_id);

inline constexpr std::size_t kChannelPlanGoalMaxChars = 800;

// The confirmation message of a pending plan: header, title line (when the
// trimmed title is not empty), id line, one line per step ordered by index
// ("{index + 1}. [{kind}] {goal, first 800 characters}"), closing line.
std::string format_pending_plan_for_channel(const agent::AgentPlanMeta& plan, std::string_view plan_id);

}  // namespace kyv::plan_channel_revision
