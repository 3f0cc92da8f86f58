// Splitting tool calls parsed from answer text by what a step may run.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kyv::tool_call_pipeline {

using TextToolCall = std::pair<std::string, SortedJson>;

struct WhitelistSplit {
  std::vector<TextToolCall> allowed;
  std::vector<TextToolCall> refused;
};

// Calls whose name is in the whitelist (exact, case-sensitive) and the
// others, both in their original order. An empty whitelist refuses all.
WhitelistSplit filter_text_tool_calls_by_whitelist(std::vector<TextToolCall> calls,
                                                   std::span<const std::string_view> whitelist);

}  // namespace kyv::tool_call_pipeline
