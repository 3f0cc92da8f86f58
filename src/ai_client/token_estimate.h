// Input-token estimates of a chat request, without a tokenizer: every
// character is weighed by its script (ASCII 1/4, CJK 1/1.65, others 1/2.2)
// and media parts add fixed amounts.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ai_client/make_tool.h"
#include "core/json.h"

namespace kyv::ai_client {

// The weighted character count of a text: the running sum rounded up, at least
// 1 for a non-empty text, 0 for an empty one.
uint64_t estimate_text_tokens(std::string_view text);

// Messages in their request form (a JSON array of {"role", "content", ...}).
// System, tool and user texts count; user image parts add 1200 (9500 for a
// video) to the first 512 characters of their URL, audio parts their data
// length / 25 within 1200..2000; assistant messages add their tool calls'
// names and arguments. Developer and function messages, and system or tool
// content given as parts, count nothing.
uint64_t estimate_messages_input_tokens(const Json& messages);

// The definitions written as one compact JSON array, weighed; 0 when they
// cannot be written.
uint64_t estimate_tools_schema_tokens(const std::vector<ToolDefinition>& tools);

}  // namespace kyv::ai_client
