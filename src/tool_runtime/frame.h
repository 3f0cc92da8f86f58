// The frame every registry tool call of the file and knowledge tools runs in.
//
// A call without the application handle answers only "（{tool}: 缺少 AppHandle
// host）": no event, no worklog line. With it, the tool announces itself with
// "agent-tool-call" events to every window ({"requestId", "stepIndex",
// "role" (null when absent), "phase", "tool", "query" when given,
// "resultSummary" at "done", and keys of the tool's own}, in byte order; a
// failed emission is ignored), and its result text is recorded in the plan
// step's worklog on the way out.
//
//   ToolOutcome MyTool::invoke(const ToolInvocationContext& context, const Json& args) const {
//     auto frame = ToolCallFrame::open(context, "my_tool");
//     if (!frame) return ToolOutcome::plain(missing_app_handle_text("my_tool"));
//     frame->start(query);
//     ...
//     frame->done(query, "3 个条目");
//     return frame->finish(text);
//   }
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime/tool.h"

namespace kyv::tool_runtime {

// "（{tool}: 缺少 AppHandle host）".
std::string missing_app_handle_text(std::string_view tool_name);

class ToolCallFrame {
 public:
  // Nothing when the context carries no application handle.
  static std::optional<ToolCallFrame> open(const tool_runtime_core::ToolInvocationContext& context,
                                           std::string_view tool_name);

  const doc_store::AppHandle& app() const { return app_; }
  const tool_runtime_core::ToolInvocationContext& context() const { return *context_; }

  // "agent-tool-call" with "phase" "start" / "done"; `own` adds the tool's keys.
  void start(std::optional<std::string_view> query, SortedJson own = SortedJson::object()) const;
  void done(std::optional<std::string_view> query, std::string_view result_summary,
            SortedJson own = SortedJson::object()) const;
  // Any other event of the tool, to every window; a failed emission is ignored.
  void emit(std::string_view event, const SortedJson& payload) const;

  // Records the call in the plan step's worklog; the outcome carries the text.
  tool_runtime_core::ToolOutcome finish(std::string text) const;

 private:
  ToolCallFrame(const tool_runtime_core::ToolInvocationContext& context, doc_store::AppHandle app,
                std::string_view tool_name)
      : context_(&context), app_(app), tool_(tool_name) {}
  void announce(std::string_view phase, std::optional<std::string_view> query,
                std::optional<std::string_view> summary, SortedJson own) const;

  const tool_runtime_core::ToolInvocationContext* context_;  // lent by the caller for the call
  doc_store::AppHandle app_;
  std::string tool_;
};

}  // namespace kyv::tool_runtime
