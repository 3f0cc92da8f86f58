// Whether a user's speech that arrives while the assistant is talking should
// interrupt it: one plain question to the chat model with a fixed arbitration
// prompt. The answer text comes back as the model gave it (reasoning blocks
// and send-time stamps removed); reading the verdict is the caller's job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_client/routes.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_client {

// The two request messages: the arbitration prompt and the user message with
// the thinking flag, the first 320 characters of the trimmed spoken text and
// the trimmed user segment.
Json voice_interrupt_messages(std::string_view user_segment, std::optional<std::string_view> spoken_so_far,
                              bool thinking);

// Blocks for one non-streamed request through the chat route; the error texts
// are those of the plain completion.
Result<std::string> chat_classify_voice_interrupt(const AppHandle& app, std::string_view user_segment,
                                                  std::optional<std::string_view> spoken_so_far, bool thinking);

}  // namespace kyv::ai_client
