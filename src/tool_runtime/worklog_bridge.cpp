#include "tool_runtime/worklog_bridge.h"

#include <fmt/format.h>

#include "agent/worklog.h"
#include "core/log.h"
#include "tool_runtime/adapters.h"

namespace kyv::tool_runtime::worklog_bridge {

namespace {

std::string_view status_variant_name(tool_runtime_core::OutcomeStatus status) {
  switch (status) {
    case tool_runtime_core::OutcomeStatus::Ok:
      return "Ok";
    case tool_runtime_core::OutcomeStatus::Duplicate:
      return "Duplicate";
    case tool_runtime_core::OutcomeStatus::Compressed:
      return "Compressed";
  }
  return "Ok";
}

}  // namespace

void write_metrics(const doc_store::AppHandle& app, const tool_runtime_core::ToolRunScope& scope,
                   const tool_runtime_core::ToolCallRecord& record, const tool_runtime_core::SessionTotals& totals) {
  using tool_runtime_core::ToolRunScope;
  auto append = [&](std::string_view plan_id, std::uint32_t step_index) {
    // A lost metrics record must not stop the round.
    (void)agent::worklog::worklog_append(app, plan_id, step_index, "executor", "tool_call_metrics", std::nullopt,
                                         to_ordered(tool_call_metrics_json(scope, record, totals)));
  };
  if (const auto* step = std::get_if<ToolRunScope::PlanStep>(&scope.value)) {
    append(step->plan_id, step->step_index);
  } else if (const auto* delegated = std::get_if<ToolRunScope::DelegatedStep>(&scope.value)) {
    append(delegated->plan_id, delegated->step_index);
  } else if (const auto* request = std::get_if<ToolRunScope::Request>(&scope.value)) {
    log::raw(fmt::format("[tool_runtime] metrics kind={} request_id={} tool={} turn={} status={} result_tokens={} "
                         "cumulative_result_tokens={}",
                         request->kind, request->request_id, record.tool, record.turn,
                         status_variant_name(record.status), record.result_tokens, totals.cumulative_result_tokens));
  }
}

}  // namespace kyv::tool_runtime::worklog_bridge
