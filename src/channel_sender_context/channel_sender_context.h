// The send-time stamp of user turns in model conversations: a user turn is
// preceded by its "【发送时间：…】" line, at most once; assistant turns never
// are. Stateless text operations.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_client/sanitize.h"

namespace kyv::channel_sender_context {

// Removes the leading send-time stamps (one implementation, in the chat client).
using ai_client::strip_leading_sent_at_lines;

// The content with the send-time line of `sent_at` in front, unless the
// content already holds a stamp or the time is blank or unreadable.
std::string turn_content_for_model(std::string_view content, std::optional<std::string_view> sent_at);

// As above, except that a role reading "assistant" (trimmed, ASCII case
// ignored) keeps its content unchanged.
std::string turn_content_for_model_by_role(std::string_view role, std::string_view content,
                                           std::optional<std::string_view> sent_at);

}  // namespace kyv::channel_sender_context
