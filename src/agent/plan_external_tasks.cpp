#include "agent/plan_external_tasks.h"

#include <fmt/format.h>

#include <algorithm>

#include "agent/plan_hooks.h"
#include "agent/plan_store.h"
#include "ai_client/events.h"
#include "core/utf8.h"

namespace kyv::agent {

namespace {

bool outside_plans(std::string_view plan_id) { return plan_id == "rag" || utf8::trim(plan_id).empty(); }

bool all_done(const PlanCompletionGate& gate) {
  return std::all_of(gate.pendingExternalTasks.begin(), gate.pendingExternalTasks.end(),
                     [](const PlanExternalTaskRef& task) { return task.status == "done"; });
}

}  // namespace

Result<void> record_plan_external_task(const doc_store::AppHandle& app, std::string_view plan_id,
                                       std::uint32_t step_index, std::string_view task_id, std::string_view plugin_id,
                                       std::string_view tool_id, std::optional<std::string> feed_url,
                                       std::string_view request_id, std::optional<std::string> session_id) {
  if (outside_plans(plan_id)) return ok();
  const std::string suffix = fmt::format("-step-{}", step_index);
  std::string_view prefix = request_id;
  if (prefix.ends_with(suffix)) prefix.remove_suffix(suffix.size());
  PlanExternalTaskRef record{std::string(task_id), std::string(plugin_id), std::string(tool_id), step_index,
                             "running", std::move(feed_url), "download", std::string(prefix), std::move(session_id),
                             std::nullopt};
  auto saved = plan_store::plan_store_update(app, plan_id, [&](AgentPlanMeta& plan) -> Result<void> {
    if (!plan.completionGate) plan.completionGate = PlanCompletionGate{};
    auto& tasks = plan.completionGate->pendingExternalTasks;
    auto same = std::find_if(tasks.begin(), tasks.end(), [&](const auto& t) { return t.taskId == task_id; });
    if (same != tasks.end()) {
      *same = record;
    } else {
      tasks.push_back(record);
    }
    auto& required = plan.completionGate->requiredArtifacts;
    if (std::none_of(required.begin(), required.end(), [](const auto& r) { return r.kind == "download"; }))
      required.push_back({"download", "", std::nullopt, "外部长任务最终可下载交付物", std::string(tool_id), step_index});
    return ok();
  });
  if (!saved) return fail(saved.error());
  return ok();
}

Result<void> finish_plan_external_task(const doc_store::AppHandle& app, std::string_view plan_id,
                                       std::string_view task_id, std::string_view status,
                                       std::vector<PlanArtifactRef> artifacts,
                                       std::optional<std::string> error_message) {
  if (outside_plans(plan_id)) return ok();
  bool resumed_by_this_call = false;
  PlanExternalTaskRef finished;
  auto saved = plan_store::plan_store_update_if(app, plan_id, [&](AgentPlanMeta& plan) -> Result<bool> {
    if (!plan.completionGate) return false;
    PlanCompletionGate& gate = *plan.completionGate;
    auto task = std::find_if(gate.pendingExternalTasks.begin(), gate.pendingExternalTasks.end(),
                             [&](const auto& t) { return t.taskId == task_id; });
    if (task == gate.pendingExternalTasks.end()) return false;
    task->errorMessage = error_message;
    if (status == "cancelled") {
      task->status = "cancelled";
      plan.status = "cancelled";
    } else if (status == "done" && !artifacts.empty()) {
      task->status = "done";
      for (PlanArtifactRef& artifact : artifacts)
        if (std::find(gate.artifacts.begin(), gate.artifacts.end(), artifact) == gate.artifacts.end())
          gate.artifacts.push_back(std::move(artifact));
    } else if (status == "done") {
      task->status = "waiting_human";
      task->errorMessage = "外部任务已结束，但没有返回可下载交付物";
      plan.status = "waiting_human";
    } else {
      task->status = "error";
      plan.status = "error";
    }
    finished = *task;
    if (all_done(gate) && plan.status == "waiting_external") {
      plan.status = "running";
      resumed_by_this_call = true;
    }
    return true;
  });
  if (!saved) return fail(saved.error());
  if (!*saved) return ok();
  const AgentPlanMeta& plan = **saved;
  plan_store::plan_event_emit_status_changed(app, plan_id, plan.status);
  Json payload = Json::object();
  payload["planId"] = std::string(plan_id);
  payload["planStatus"] = plan.status;
  payload["status"] = std::string(status);
  payload["taskId"] = std::string(task_id);
  ai_client::emit_event(app, kExternalTaskTerminalEvent.data(), payload);

  // A plan still held by its executor (the task ended while its own step
  // ran) needs no second run: the holder goes on after its step.
  const plan_hooks::Slots hooks = plan_hooks::slots();
  const bool held = hooks.plan_is_running && hooks.plan_is_running(plan_id);
  if (all_done(*plan.completionGate) && plan.status == "running" && (resumed_by_this_call || !held) &&
      hooks.start_plan_resume) {
    const std::string prefix = finished.requestIdPrefix.value_or(fmt::format("external-{}", finished.taskId));
    std::optional<std::string_view> session;
    if (finished.sessionId) session = *finished.sessionId;
    hooks.start_plan_resume(app, plan_id, prefix, plan.originalQuestion, session);
  }
  return ok();
}

}  // namespace kyv::agent
