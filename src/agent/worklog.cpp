#include "agent/worklog.h"

#include "core/hooks.h"

namespace kyv::agent::worklog {

Json build_tool_call_detail(std::string_view tool_name, const Json&) {
  return Json{{"tool", std::string(tool_name)}};
}

namespace {
struct WorklogSlots {
  WorklogAppendHook append;
  WorklogToolCallDoneHook tool_call_done;
};
}  // namespace

void set_worklog_append_hook(WorklogAppendHook hook) {
  hook_slots<WorklogSlots>().update([&](WorklogSlots& s) { s.append = std::move(hook); });
}

Result<void> worklog_append(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                            std::string_view actor, std::string_view kind, std::optional<std::string> summary,
                            Json detail) {
  if (auto fn = hook_slots<WorklogSlots>().get().append) return fn(app, plan_id, step_index, actor, kind, summary, detail);
  return fail(std::string(kWorklogUnavailableText));
}

void set_worklog_tool_call_done_hook(WorklogToolCallDoneHook hook) {
  hook_slots<WorklogSlots>().update([&](WorklogSlots& s) { s.tool_call_done = std::move(hook); });
}

std::string worklog_tool_call_done(const doc_store::AppHandle& app, std::string_view plan_id,
                                   std::uint32_t step_index, std::string_view label, std::string text) {
  if (auto fn = hook_slots<WorklogSlots>().get().tool_call_done)
    return fn(app, plan_id, step_index, label, std::move(text));
  return text;
}

}  // namespace kyv::agent::worklog
