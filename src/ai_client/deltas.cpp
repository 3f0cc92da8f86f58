#include "ai_client/deltas.h"

#include <fmt/format.h>

#include "ai_client/json_member.h"
#include "ai_client/request.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::ai_client {
namespace {

const Json* first_choice(const Json& chunk) {
  const Json* choices = json_member(chunk, "choices");
  if (!choices || !choices->is_array() || choices->empty()) return nullptr;
  return &(*choices)[0];
}

std::string non_empty_content(const Json* value) {
  auto text = json_message_content_to_string(value);
  return text ? *text : std::string();
}

std::optional<std::string> optional_string(const Json& object, const char* key, bool& ok) {
  const Json* v = json_member(object, key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::string error_text(std::string_view name, std::string_view reason) {
  return fmt::format("tool_call `{}` 的 arguments 无法归一化为合法 JSON object：{}", name, reason);
}

}  // namespace

Json api_tool_call_to_json(const ApiToolCall& call) {
  return Json{{"function", Json{{"arguments", call.function.arguments}, {"name", call.function.name}}}, {"id", call.id},
              {"type", call.type}};
}

std::optional<std::string> json_message_content_to_string(const Json* content) {
  if (!content) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::string out;
  for (const Json& part : *content) {
    const Json* text = json_member(part, "text");
    if (text && text->is_string()) out += text->get_ref<const std::string&>();
  }
  if (out.empty()) return std::nullopt;
  return out;
}

StreamDeltaParts extract_stream_delta_parts(const Json& chunk) {
  StreamDeltaParts parts;
  const Json* choice = first_choice(chunk);
  if (!choice) return parts;
  if (const Json* message = json_member(*choice, "message")) {
    std::string content = non_empty_content(json_member(*message, "content"));
    if (!content.empty()) {
      parts.content = std::move(content);
      return parts;
    }
  }
  const Json* delta = json_member(*choice, "delta");
  if (!delta) return parts;
  parts.content = non_empty_content(json_member(*delta, "content"));
  if (parts.content.empty()) {
    const Json* refusal = json_member(*delta, "refusal");
    if (refusal && refusal->is_string()) parts.content = refusal->get<std::string>();
  }
  parts.reasoning = non_empty_content(json_member(*delta, "reasoning_content"));
  if (parts.reasoning.empty()) parts.reasoning = non_empty_content(json_member(*delta, "reasoning"));
  return parts;
}

std::vector<ToolCallDelta> parse_delta_tool_calls_json(const Json& chunk) {
  std::vector<ToolCallDelta> out;
  const Json* choice = first_choice(chunk);
  const Json* delta = choice ? json_member(*choice, "delta") : nullptr;
  const Json* calls = delta ? json_member(*delta, "tool_calls") : nullptr;
  if (!calls || !calls->is_array()) return out;
  for (const Json& element : *calls) {
    const Json* index = json_member(element, "index");
    if (!index || !index->is_number_unsigned() || index->get<uint64_t>() > UINT32_MAX) continue;
    ToolCallDelta d;
    d.index = index->get<uint32_t>();
    bool ok = true;
    d.id = optional_string(element, "id", ok);
    d.type = optional_string(element, "type", ok);
    if (const Json* function = json_member(element, "function"); function && !function->is_null()) {
      if (!function->is_object()) continue;
      d.has_function = true;
      d.name = optional_string(*function, "name", ok);
      d.arguments = optional_string(*function, "arguments", ok);
    }
    if (ok) out.push_back(std::move(d));
  }
  return out;
}

bool delta_role_is_assistant_json(const Json& chunk) {
  const Json* choice = first_choice(chunk);
  const Json* delta = choice ? json_member(*choice, "delta") : nullptr;
  const Json* role = delta ? json_member(*delta, "role") : nullptr;
  return role && role->is_string() && role->get_ref<const std::string&>() == "assistant";
}

void append_stream_tool_call_chunks(std::vector<StreamToolCallAccumulator>& slots,
                                    const std::vector<ToolCallDelta>& deltas) {
  for (const ToolCallDelta& d : deltas) {
    // Indices count up from 0, one per call. A fragment that would open a
    // gap this wide is a broken endpoint, not a call: growing the list to it
    // could take gigabytes, so it is dropped and the rest of the stream kept.
    if (d.index > slots.size() && d.index - slots.size() > kMaxToolCallIndexGap) {
      log::raw(fmt::format("[AI tools] tool_call delta index={} 远超已有 {} 个，已忽略", d.index, slots.size()));
      continue;
    }
    while (slots.size() <= d.index) slots.emplace_back();
    StreamToolCallAccumulator& slot = slots[d.index];
    if (d.id) slot.id = *d.id;
    if (!d.has_function) continue;
    if (d.name) slot.name += *d.name;
    if (d.arguments) slot.arguments += *d.arguments;
  }
}

Result<std::vector<ApiToolCall>> finalize_stream_tool_calls(std::vector<StreamToolCallAccumulator> slots) {
  std::vector<ApiToolCall> out;
  for (size_t i = 0; i < slots.size(); ++i) {
    std::string name(utf8::trim(slots[i].name));
    if (name.empty()) continue;
    auto arguments = normalize_tool_call_arguments_for_dispatch(name, std::move(slots[i].arguments));
    if (!arguments) return fail(error_text(name, arguments.error()));
    ApiToolCall call;
    call.id = slots[i].id ? *slots[i].id : fmt::format("stream_tool_call_{}", i);
    call.function.name = std::move(name);
    call.function.arguments = std::move(*arguments);
    out.push_back(std::move(call));
  }
  return out;
}

Result<std::vector<ApiToolCall>> normalize_api_tool_calls(std::vector<ApiToolCall> calls) {
  for (ApiToolCall& call : calls) {
    auto arguments = normalize_tool_call_arguments_for_dispatch(call.function.name, std::move(call.function.arguments));
    if (!arguments) return fail(error_text(call.function.name, arguments.error()));
    call.function.arguments = std::move(*arguments);
  }
  return calls;
}

Result<std::string> normalize_tool_call_arguments_for_dispatch(std::string_view tool_name, std::string arguments) {
  if (utf8::trim(arguments).empty()) return std::string("{}");
  std::string preview = truncate_for_log(arguments, 200);
  auto parsed = parse_json_sorted(arguments);
  if (!parsed) {
    log::raw(fmt::format("[AI tools] tool_call arguments 非合法 JSON tool={} err={} raw_preview={}", tool_name,
                         parsed.error(), preview));
    return fail(parsed.error());
  }
  SortedJson value = std::move(*parsed);
  SortedJson chosen;
  if (value.is_object()) {
    if (auto inner = unwrap_double_function_call(tool_name, value)) {
      log::raw(fmt::format("[AI tools] tool_call arguments 双层 wrap 已解 tool={} raw_preview={}", tool_name, preview));
      chosen = std::move(*inner);
    } else {
      chosen = std::move(value);
    }
  } else {
    log::raw(fmt::format("[AI tools] tool_call arguments 非 object，已包装 tool={} raw_preview={}", tool_name, preview));
    chosen = SortedJson::object();
    chosen["_raw"] = std::move(value);
  }
  try {
    return chosen.dump(-1, ' ', false, SortedJson::error_handler_t::strict);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string extract_json_object_slice(std::string_view text) {
  std::string_view t = utf8::trim(text);
  size_t open = t.find('{');
  size_t close = t.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close >= open)
    return std::string(t.substr(open, close - open + 1));
  return std::string(t);
}

std::optional<CompletionFinishReason> parse_finish_reason_json(const Json& choice) {
  const Json* reason = json_member(choice, "finish_reason");
  if (!reason || !reason->is_string()) return std::nullopt;
  const std::string& word = reason->get_ref<const std::string&>();
  if (word == "stop") return CompletionFinishReason::Stop;
  if (word == "length") return CompletionFinishReason::Length;
  if (word == "tool_calls") return CompletionFinishReason::ToolCalls;
  if (word == "content_filter") return CompletionFinishReason::ContentFilter;
  if (word == "function_call") return CompletionFinishReason::FunctionCall;
  return std::nullopt;
}

std::optional<std::string_view> finish_reason_meta_label(std::optional<CompletionFinishReason> reason) {
  if (!reason) return std::nullopt;
  switch (*reason) {
    case CompletionFinishReason::Stop: return "stop";
    case CompletionFinishReason::Length: return "length";
    case CompletionFinishReason::ToolCalls: return "tool_calls";
    case CompletionFinishReason::ContentFilter: return "content_filter";
    case CompletionFinishReason::FunctionCall: return "function_call";
  }
  return std::nullopt;
}

std::string_view finish_reason_log_name(std::optional<CompletionFinishReason> reason) {
  return finish_reason_meta_label(reason).value_or("none");
}

std::optional<SortedJson> unwrap_double_function_call(std::string_view tool_name, const SortedJson& value) {
  if (!value.is_object() || value.size() > 2) return std::nullopt;
  auto args = value.find("arguments");
  if (args == value.end()) return std::nullopt;
  if (value.size() == 2) {
    auto name = value.find("name");
    if (name == value.end() || !name->is_string() || name->get_ref<const std::string&>() != tool_name)
      return std::nullopt;
  }
  SortedJson inner = *args;
  if (inner.is_string()) {
    std::string_view t = utf8::trim(inner.get_ref<const std::string&>());
    if ((t.starts_with('{') && t.ends_with('}')) || (t.starts_with('[') && t.ends_with(']'))) {
      if (auto parsed = parse_json_sorted(t)) inner = std::move(*parsed);
    }
  }
  if (!inner.is_object()) return std::nullopt;
  return inner;
}

}  // namespace kyv::ai_client
