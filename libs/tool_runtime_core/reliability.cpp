#include "tool_runtime_core/reliability.h"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/json_parse.h"
#include "core/utf8.h"

namespace kyv::tool_runtime_core {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Two-letter catalogue codes are matched ignoring case and surrounding white
// space (a call named " fw" reaches Fw); every other name exactly.
bool offered_name_matches(std::string_view offered, std::string_view called) {
  if (offered == called) return true;
  return offered.size() == 2 && is_ascii_letter(offered[0]) && is_ascii_letter(offered[1]) &&
         utf8::eq_ignore_ascii_case(utf8::trim(called), offered);
}

const OfferedTool* find_offered(std::string_view name, std::span<const OfferedTool> offered) {
  for (const auto& tool : offered) {
    if (offered_name_matches(tool.name, name)) return &tool;
  }
  return nullptr;
}

// Present and not empty: not null, not blank text, not [] or {}.
bool is_filled(const SortedJson& value) {
  if (value.is_null()) return false;
  if (value.is_string()) return !utf8::trim(value.get_ref<const std::string&>()).empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return true;
}

std::optional<ToolCallRejection> check_required(const SortedJson& schema, const SortedJson& arguments) {
  auto required = schema.find("required");
  if (required == schema.end() || !required->is_array() || required->empty()) return std::nullopt;
  if (arguments.empty()) return ToolCallRejection::EmptyArgsSuspect;
  for (const auto& field : *required) {
    if (!field.is_string()) continue;
    auto value = arguments.find(field.get_ref<const std::string&>());
    if (value == arguments.end() || !is_filled(*value)) return ToolCallRejection::InvalidArgs;
  }
  return std::nullopt;
}

// An array or object the model sent as JSON text, when it reads as one.
std::optional<SortedJson> decode_structured_text(const SortedJson& value, std::string_view type) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view text = utf8::trim(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  const bool array_text = type == "array" && text.front() == '[' && text.back() == ']';
  const bool object_text = type == "object" && text.front() == '{' && text.back() == '}';
  if (!array_text && !object_text) return std::nullopt;
  auto parsed = parse_json_sorted(text);
  if (!parsed || !value_matches_json_type(*parsed, type)) return std::nullopt;
  return std::move(*parsed);
}

std::optional<ToolCallRejection> check_types(const SortedJson& schema, SortedJson& arguments) {
  auto properties = schema.find("properties");
  if (properties == schema.end() || !properties->is_object()) return std::nullopt;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) {
    auto property = properties->find(it.key());
    if (property == properties->end() || !property->is_object()) continue;
    auto type_member = property->find("type");
    if (type_member == property->end() || !type_member->is_string()) continue;
    const std::string& type = type_member->get_ref<const std::string&>();
    if (value_matches_json_type(it.value(), type)) continue;
    if (auto decoded = decode_structured_text(it.value(), type)) {
      it.value() = std::move(*decoded);
      continue;
    }
    // Plans sometimes send their steps as a list where the schema says text.
    if (it.key() == "steps" && type == "string" && it.value().is_array()) continue;
    return ToolCallRejection::InvalidArgs;
  }
  return std::nullopt;
}

std::string join(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

std::string_view rejection_code(ToolCallRejection kind) {
  switch (kind) {
    case ToolCallRejection::UnknownTool:
      return "unknown_tool";
    case ToolCallRejection::MalformedToolCall:
      return "malformed_tool_call";
    case ToolCallRejection::InvalidArgs:
      return "invalid_args";
    case ToolCallRejection::EmptyArgsSuspect:
      return "empty_args_suspect";
  }
  return "";
}

void promote_alias(SortedJson& arguments, std::string_view canonical, std::span<const std::string_view> aliases) {
  if (!arguments.is_object() || arguments.empty() || arguments.contains(canonical)) return;
  for (std::string_view alias : aliases) {
    auto it = arguments.find(alias);
    if (it != arguments.end()) {
      SortedJson copy = *it;
      arguments[std::string(canonical)] = std::move(copy);
      return;
    }
  }
}

bool value_matches_json_type(const SortedJson& value, std::string_view type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_boolean();
  if (type == "string") return value.is_string();
  if (type == "number") return value.is_number();
  if (type == "integer") return value.is_number_integer();  // signed or unsigned, never floating
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  return true;
}

std::expected<SortedJson, ToolCallRejection> validate_tool_call_arguments(std::string_view tool_name,
                                                                          std::string_view arguments,
                                                                          std::span<const OfferedTool> offered) {
  const OfferedTool* tool = find_offered(tool_name, offered);
  if (!tool) return std::unexpected(ToolCallRejection::UnknownTool);

  SortedJson args = SortedJson::object();
  if (const std::string_view trimmed = utf8::trim(arguments); !trimmed.empty()) {
    auto parsed = parse_json_sorted(trimmed);
    if (!parsed || !parsed->is_object()) return std::unexpected(ToolCallRejection::MalformedToolCall);
    args = std::move(*parsed);
  }
  if (args.contains("_raw")) return std::unexpected(ToolCallRejection::MalformedToolCall);

  if (tool->name == "Fw") {
    static constexpr std::string_view kPath[] = {"path", "file_path", "filePath"};
    static constexpr std::string_view kContent[] = {"content", "body", "text"};
    static constexpr std::string_view kAppend[] = {"append"};
    promote_alias(args, "p", kPath);
    promote_alias(args, "c", kContent);
    promote_alias(args, "ap", kAppend);
  }

  if (!tool->parameters || tool->parameters->is_null()) return args;
  const SortedJson& schema = *tool->parameters;
  if (!schema.is_object()) return args;
  if (auto rejection = check_required(schema, args)) return std::unexpected(*rejection);
  if (auto rejection = check_types(schema, args)) return std::unexpected(*rejection);
  return args;
}

GateDecision gate_tool_call(std::string_view tool_name, std::string_view arguments,
                            std::span<const OfferedTool> offered) {
  auto validated = validate_tool_call_arguments(tool_name, arguments, offered);
  if (validated) return GatePassed{std::move(*validated)};
  std::vector<std::string_view> allowed;
  allowed.reserve(offered.size());
  for (const auto& tool : offered) allowed.push_back(tool.name);
  return GateRejected{validated.error(), tool_result_message(validated.error(), tool_name, allowed)};
}

std::string tool_result_message(ToolCallRejection kind, std::string_view tool_name,
                                std::span<const std::string_view> allowed) {
  switch (kind) {
    case ToolCallRejection::UnknownTool:
      return fmt::format("（tool_call_reliability: 工具 `{}` 不在本回合白名单内。允许：{}）", tool_name,
                         allowed.empty() ? std::string("（无）") : join(allowed));
    case ToolCallRejection::MalformedToolCall:
      return fmt::format("（tool_call_reliability: 工具 `{}` 的参数不是合法 JSON object，请修正后重试）", tool_name);
    case ToolCallRejection::InvalidArgs:
      return fmt::format("（tool_call_reliability: 工具 `{}` 缺少必填参数或参数类型不符，请对照本轮 schema 修正）",
                         tool_name);
    case ToolCallRejection::EmptyArgsSuspect:
      return fmt::format("（tool_call_reliability: 工具 `{}` 收到空参数 {{}}，但该工具有必填字段）", tool_name);
  }
  return "";
}

std::string user_nudge_unknown_tools_summary(std::span<const std::string_view> names) { return join(names); }

std::string user_nudge_text_tool_calls_blocked(std::span<const std::string_view> called,
                                               std::span<const std::string_view> allowed) {
  if (!allowed.empty()) {
    return fmt::format(
        "你刚才以 markdown JSON 形式调用了 [{}]，但这些工具不在本步白名单内。本步只允许这些工具：{}。"
        "请用真正的 OpenAI tool_calls 协议（function calling）来调用允许的工具完成本步目标——"
        "比如本步若需把章节正文落库，就必须真正调 Fw 工具；不要再写 ```json 代码块、"
        "不要把章节正文直接当成最终回复输出（那样不会落库，本步会被判失败）。",
        join(called), join(allowed));
  }
  return fmt::format(
      "你刚才以 markdown JSON 形式调用了 [{}]，但本步没有任何可用工具。请直接输出 markdown 正文作为最终答案，"
      "不要再写任何 {{\"name\":...}} 形式的 JSON。",
      join(called));
}

}  // namespace kyv::tool_runtime_core
