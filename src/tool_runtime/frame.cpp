#include "tool_runtime/frame.h"

#include <exception>

#include <fmt/format.h>

#include "agent/tool_executor.h"
#include "platform/shell.h"

namespace kyv::tool_runtime {

std::string missing_app_handle_text(std::string_view tool_name) {
  return fmt::format("（{}: 缺少 AppHandle host）", tool_name);
}

std::optional<ToolCallFrame> ToolCallFrame::open(const tool_runtime_core::ToolInvocationContext& context,
                                                 std::string_view tool_name) {
  if (!context.app) return std::nullopt;
  return ToolCallFrame(context, context.app->app, tool_name);
}

void ToolCallFrame::emit(std::string_view event, const SortedJson& payload) const {
  if (!app_.shell) return;
  try {
    app_.shell->emit(std::string(event), Json(payload));
  } catch (const std::exception&) {
    // The interface misses one notice; the call's result does not depend on it.
  }
}

void ToolCallFrame::announce(std::string_view phase, std::optional<std::string_view> query,
                             std::optional<std::string_view> summary, SortedJson own) const {
  if (!own.is_object()) own = SortedJson::object();
  own["requestId"] = context_->request_id;
  own["stepIndex"] = context_->step_index;
  own["role"] = context_->role ? SortedJson(*context_->role) : SortedJson(nullptr);
  own["phase"] = std::string(phase);
  own["tool"] = tool_;
  if (query) own["query"] = std::string(*query);
  if (summary) own["resultSummary"] = std::string(*summary);
  emit("agent-tool-call", own);
}

void ToolCallFrame::start(std::optional<std::string_view> query, SortedJson own) const {
  announce("start", query, std::nullopt, std::move(own));
}

void ToolCallFrame::done(std::optional<std::string_view> query, std::string_view result_summary,
                         SortedJson own) const {
  announce("done", query, result_summary, std::move(own));
}

tool_runtime_core::ToolOutcome ToolCallFrame::finish(std::string text) const {
  return tool_runtime_core::ToolOutcome::plain(agent::tools::helpers::finalize_tool_text(
      app_, context_->plan_id, context_->step_index, tool_, std::move(text)));
}

}  // namespace kyv::tool_runtime
