// What a chat-completions request looks like on the wire, and what the
// console shows about it.
//
// Messages are JSON values in their request form ({"role", "content", ...});
// the body is written with object keys in ascending byte order at every depth.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_client/make_tool.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::ai_client {

// The fields this system sets on a request; unset ones are left out.
struct ChatRequest {
  std::string model;
  Json messages = Json::array();
  std::optional<uint32_t> max_tokens;
  std::optional<bool> stream;
  std::optional<std::vector<ToolDefinition>> tools;
};

// The body: video parts rewritten to "video_url", a non-blank prompt-cache
// key set trimmed. Fails with the serialiser's text (invalid UTF-8).
Result<SortedJson> chat_completion_request_to_json(const ChatRequest& request,
                                                   std::optional<std::string_view> prompt_cache_key);

Json system_message(std::string_view text);
Json user_message(std::string_view text);
Json user_message_with_optional_images(std::string_view text, const std::vector<std::string>& urls);
bool media_url_looks_like_video(std::string_view url);
Json make_tool_result_message(std::string_view tool_call_id, std::string_view content);
SortedJson strip_json_schema_description_fields(SortedJson value);
// A copy of the tools; with `strip`, their parameter schemas lose every
// "description" member.
std::vector<ToolDefinition> tools_for_llm_provider_request(const std::vector<ToolDefinition>& tools, bool strip);
uint64_t tools_json_char_count(const std::vector<ToolDefinition>& tools);

struct BodyDiagnostics {
  size_t message_count = 0;
  size_t tools_bytes = 0;
};
BodyDiagnostics chat_request_body_diagnostics(const SortedJson& body);

bool messages_contain_vision_images(const Json& messages);
// Placeholders like "[图片]" in message texts become the model's forms
// ("<inline_image>"), in place.
void sanitize_chat_placeholders_in_messages(Json& messages);
std::string sanitize_chat_placeholders_for_model(std::string_view text);

void log_chat_request(std::string_view model, const Json& messages);
std::string message_preview(const Json& message);
std::string truncate_for_log(std::string_view text, size_t max_chars);
std::string truncate_bytes_preview(std::string_view bytes, uint64_t max_bytes);
std::string shorten_image_url_for_log(std::string_view url);

}  // namespace kyv::ai_client
