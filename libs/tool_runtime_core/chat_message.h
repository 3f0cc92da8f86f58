// Chat request messages: the standard chat-completions roles, contents and
// content parts, as the chat client sends them.
//
// The token estimators measure lists of these; the chat client builds them
// and writes them into request bodies.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tool_runtime_core/api_tool_call.h"

namespace kyv::ai_client {

enum class MessageRole { System, User, Assistant, Tool, Developer, Function };

struct TextPart {
  std::string text;
  bool operator==(const TextPart&) const = default;
};

struct ImagePart {
  std::string url;
  // "auto", "low" or "high"; unset is written as null.
  std::optional<std::string> detail;
  bool operator==(const ImagePart&) const = default;
};

struct AudioPart {
  std::string data;  // base64
  std::string format;
  bool operator==(const AudioPart&) const = default;
};

using ContentPart = std::variant<TextPart, ImagePart, AudioPart>;

// A plain text or a list of parts.
using MessageContent = std::variant<std::string, std::vector<ContentPart>>;

struct ChatRequestMessage {
  MessageRole role = MessageRole::User;
  // Absent only on assistant messages that carry tool calls alone.
  std::optional<MessageContent> content;
  std::optional<std::string> name;
  // Assistant messages: the native tool calls the model made.
  std::vector<ApiToolCall> tool_calls;
  // Tool messages: the call answered.
  std::string tool_call_id;

  bool operator==(const ChatRequestMessage&) const = default;
};

}  // namespace kyv::ai_client
