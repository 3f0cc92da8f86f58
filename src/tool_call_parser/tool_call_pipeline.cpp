#include "tool_call_parser/tool_call_pipeline.h"

#include <unordered_set>

namespace kyv::tool_call_pipeline {

WhitelistSplit filter_text_tool_calls_by_whitelist(std::vector<TextToolCall> calls,
                                                   std::span<const std::string_view> whitelist) {
  const std::unordered_set<std::string_view> allowed(whitelist.begin(), whitelist.end());
  WhitelistSplit split;
  for (auto& call : calls) {
    (allowed.contains(call.first) ? split.allowed : split.refused).push_back(std::move(call));
  }
  return split;
}

}  // namespace kyv::tool_call_pipeline
