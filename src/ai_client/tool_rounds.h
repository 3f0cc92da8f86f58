// One model round of the agent with native tool calls.
//
// The caller hands over the conversation and the tools offered; the round
// sends one chat-completions request and returns either the tool calls to run
// (the caller runs them and calls again with their results) or the model's
// answer text. Rounds block the calling thread (a task-pool thread).
//
// Events, when `emit_events` is set: a streamed round sends answer and
// reasoning chunks while it reads, then at most one terminal event
// ("rag-answer-done", "rag-answer-error" or "rag-answer-cancelled"). A round
// that returns tool calls, or answer text that still holds tool calls written
// as text (for the caller's text tool-call parser), sends no terminal event.
//
// Cancellation: the round registers the request id with the CancelTokenStore;
// a cancel stops the round while it opens the request, reads it or waits to
// retry it, and so does the registration being replaced or removed elsewhere
// (the round ends as cancelled either way). Returned tool calls leave the
// registration in place (the caller's next round replaces it); every other
// ending after registration releases it, unless another registration of the
// id has taken its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai_client/deltas.h"
#include "ai_client/make_tool.h"
#include "ai_client/routes.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_client {

// A text round that brought neither displayable text nor a tool call ends
// with this error (and "rag-answer-error"), never with an empty answer.
inline constexpr std::string_view kNoDisplayableAnswerText = "模型没有返回可显示正文";

struct ToolCallsCompletion {
  std::vector<ApiToolCall> tool_calls;  // in the model's order; arguments are JSON object texts
  std::optional<uint32_t> prompt_tokens;  // as the endpoint reported them

  bool operator==(const ToolCallsCompletion&) const = default;
};

struct ChatWithToolsResult {
  using ToolCalls = ToolCallsCompletion;
  struct Text {
    std::string text;
    std::optional<CompletionFinishReason> finish_reason;

    bool operator==(const Text&) const = default;
  };

  std::variant<ToolCalls, Text> value;

  const ToolCalls* tool_calls() const { return std::get_if<ToolCalls>(&value); }
  const Text* text() const { return std::get_if<Text>(&value); }
};

// The inputs of one round.
struct ToolRound {
  std::string request_id;  // cancellation key, event payloads, log lines
  Json messages = Json::array();  // request form; placeholders are rewritten for the model
  std::vector<ToolDefinition> tools;  // the respond tool may be added
  Json sources = Json::array();       // only passed on with the done event
  std::optional<std::string> prompt_cache_hint;
  std::optional<std::string> reply_role;           // only passed on with the done event
  std::optional<std::vector<std::string>> images;  // only passed on with the done event
  bool emit_events = true;
  bool vision = false;  // the vision route and limits instead of the chat ones
};

// A streamed round. Falls back once to the blocking round when
// KYV_CHAT_TOOLS_USE_STREAMING is off ("0", "no", "off", "false"), when
// streamed tool-call arguments cannot be made JSON objects, or when the answer
// is nothing but media placeholders.
Result<ChatWithToolsResult> chat_with_tools_stream(const AppHandle& app, ToolRound round);

// A round as one non-streamed request, repeated under the HTTP retry policy.
// Reached through chat_with_tools_stream.
Result<ChatWithToolsResult> chat_with_tools_blocking(const AppHandle& app, ToolRound round);

// A streamed round through the chat route without events, cancellation or
// fallback; messages are sent as given.
Result<ChatWithToolsResult> chat_with_tools(const AppHandle& app, Json messages, std::vector<ToolDefinition> tools);

// Whether a reply is nothing but media placeholders ("[图片]", "<inline_image>",
// stickers, ...) with white space and punctuation; false for an empty reply.
bool is_placeholder_only_assistant_text(std::string_view text);

}  // namespace kyv::ai_client
