#include "agent/worklog.h"

#include "core/hooks.h"

namespace kyv::agent::worklog {

Json build_tool_call_detail(std::string_view tool_name, const Json&) {
  return Json{{"tool", std::string(tool_name)}};
}

namespace {
struct WorklogSlots {
  WorklogAppendHook append;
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

}  // namespace kyv::agent::worklog
