#include "agent/tool_user_choice.h"

#include "core/utf8.h"
#include "tool_args/helpers.h"

namespace kyv::agent {

namespace {

constexpr std::string_view kIoArgumentsText = "（invalid arguments: I o 需要 ops 数组）";

const SortedJson* member(const SortedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The text elements of a list, in order and unchanged; other values give none.
SortedJson text_elements(const SortedJson* list) {
  SortedJson texts = SortedJson::array();
  if (list && list->is_array())
    for (const SortedJson& element : *list)
      if (element.is_string()) texts.push_back(element);
  return texts;
}

std::string trimmed_text(const SortedJson* value) {
  if (!value || !value->is_string()) return {};
  return std::string(utf8::trim(value->get_ref<const std::string&>()));
}

}  // namespace

ArmResult io_arm(const ArmCall& arm) {
  SortedJson options = text_elements(member(arm.args, "ops"));
  if (options.empty()) return std::string(kIoArgumentsText);
  const SortedJson* af = member(arm.args, "af");
  const bool allow_free_input = tools::helpers::json_bool_loose(af ? *af : SortedJson()).value_or(true);
  SortedJson payload = SortedJson::object();
  payload["options"] = std::move(options);
  payload["allow_free_input"] = allow_free_input;
  payload["question"] = trimmed_text(member(arm.args, "q"));
  return Rewrite{std::string(kUserChoiceName), std::move(payload)};
}

std::string emit_user_choice(const ToolCallContext& call, std::string_view code_label, const SortedJson& payload) {
  const SortedJson* options = member(payload, "options");
  if (!options) options = member(payload, "ops");
  const SortedJson* flag = member(payload, "allow_free_input");
  const SortedJson* question = nullptr;
  for (const char* key : {"question", "prompt", "questionText"})
    if ((question = member(payload, key))) break;

  SortedJson event = SortedJson::object();
  event["requestId"] = call.invocation.request_id;
  event["stepIndex"] = call.invocation.step_index;
  event["options"] = text_elements(options);
  event["allowFreeInput"] = tools::helpers::json_bool_loose(flag ? *flag : SortedJson()).value_or(true);
  event["question"] = trimmed_text(question);
  emit_event(call, "agent-request-user-choice", event);

  announce_tool_done(call, code_label, "已向用户展示选项，等待选择");
  return tools::helpers::finalize_tool_text(call.app, call.invocation.plan_id, call.invocation.step_index, code_label,
                                            std::string(kUserChoiceReply));
}

}  // namespace kyv::agent
