#include "ai_client/tool_call_respond.h"

#include "core/json_parse.h"
#include "core/utf8.h"

namespace kyv::tool_call_respond {

SortedJson respond_tool_parameters() {
  SortedJson message = {{"description", "给用户的最终回答正文（Markdown 可）"}, {"type", "string"}};
  return SortedJson{{"additionalProperties", false},
                    {"properties", SortedJson{{"message", message}}},
                    {"required", SortedJson::array({"message"})},
                    {"type", "object"}};
}

ToolDefinition make_respond_tool() {
  return ai_client::make_tool(
      kRespondToolName,
      "当你已完成所有必要工具调用、需要向用户给出最终回答时，调用此工具并传入 message。不要在仍需调用其他工具时使用 respond。",
      respond_tool_parameters());
}

std::vector<ToolDefinition> inject_respond_tool_if_enabled(std::vector<ToolDefinition> tools, bool enabled) {
  if (!enabled) return tools;
  for (const ToolDefinition& tool : tools)
    if (tool.function.name == kRespondToolName) return tools;
  tools.push_back(make_respond_tool());
  return tools;
}

std::optional<std::string> extract_respond_message(std::string_view arguments) {
  std::string_view trimmed = utf8::trim(arguments);
  if (trimmed.empty()) return std::nullopt;
  auto value = parse_json_unmarked(trimmed);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->find("message");
  if (it == value->end() || !it->is_string()) return std::nullopt;
  std::string message = it->get<std::string>();
  if (message.empty()) return std::nullopt;
  return message;
}

RespondFinalizerOutcome apply_respond_finalizer(std::vector<ApiToolCall> calls, bool enabled) {
  using Outcome = RespondFinalizerOutcome;
  if (!enabled || calls.empty()) return Outcome{Outcome::Calls{std::move(calls)}};
  std::vector<ApiToolCall> respond;
  std::vector<ApiToolCall> others;
  for (ApiToolCall& call : calls) (call.function.name == kRespondToolName ? respond : others).push_back(std::move(call));
  if (others.empty() && respond.size() == 1) {
    if (auto message = extract_respond_message(respond.front().function.arguments)) return Outcome{Outcome::Final{*message}};
    return Outcome{Outcome::Calls{}};
  }
  return Outcome{Outcome::Calls{std::move(others)}};
}

}  // namespace kyv::tool_call_respond
