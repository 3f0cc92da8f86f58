#include "agent/worklog.h"

#include "core/hooks.h"

namespace kyv::agent::worklog {

Json build_tool_call_detail(std::string_view tool_name, const Json&) {
  return Json{{"tool", std::string(tool_name)}};
}

Result<void> worklog_append(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                            std::string_view actor, std::string_view kind, std::optional<std::string> summary,
                            Json detail) {
  auto hooks = hook_slots<WorklogHooks>().get();
  if (!hooks.append) return fail(std::string(kWorklogUnavailableText));
  return hooks.append(app, plan_id, step_index, actor, kind, std::move(summary), std::move(detail));
}

std::string worklog_tool_call_done(const doc_store::AppHandle& app, std::string_view plan_id,
                                   std::uint32_t step_index, std::string_view label, std::string text) {
  auto hooks = hook_slots<WorklogHooks>().get();
  if (!hooks.tool_call_done) return text;
  return hooks.tool_call_done(app, plan_id, step_index, label, std::move(text));
}

void update_worklog_hooks(const std::function<void(WorklogHooks&)>& edit) { hook_slots<WorklogHooks>().update(edit); }

}  // namespace kyv::agent::worklog
