// The built-in tool executor: one tool call of the model in, exactly one text
// out, on every path.
//
// A call names a tool by its canonical long name, a short code ("Ws", "ws",
// " Ws "), the one-letter codes "D" and "T", an agent-builder name, a plug-in
// tool or an MCP tool. The executor resolves the name in a fixed order, runs
// short codes as a quiet nested call under their canonical name, refuses
// network tools in runs that forbid them, hands the call to whoever owns the
// tool (agent/tool_routes.h: arms, routes and the tool registry are installed
// by their owners), announces the outcomes it decides itself ("agent-tool-call")
// and records them in the plan step's worklog.
//
// A call is blocking code on its caller's thread; a re-entry is a nested call
// on the same thread. The executor keeps no state between calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime_core/tool.h"

namespace kyv::agent {

// The context of one call, passed whole to every route and arm and to the
// nested call of a rewrite.
//
// The invocation context carries what the caller knows of the run: request
// id, session id, role, the origin tag as `plan_id` ("rag" for a chat turn),
// the step index, the question or goal as `goal`, the turn's tool switches as
// `turn_options` and the cancellation token `stop`. Registry and plug-in
// tools receive it as it is.
struct ToolCallContext {
  doc_store::AppHandle app;
  tool_runtime_core::ToolInvocationContext invocation;
  std::string name;  // as the model wrote it
  SortedJson args;
  // The caller's two lists; a registry or plug-in tool's document sources and
  // reply images are appended to them. Never null.
  std::vector<std::string>* sources = nullptr;
  std::vector<std::string>* images = nullptr;
  // The label under which the call is announced; set on a re-entry, and to
  // "D" by role delegation.
  std::optional<std::string> label_override;
  // Set on a re-entry: no call log line and no worklog start record.
  bool nested = false;
};

// Runs one built-in tool call by name (the entry the tool dispatcher and the
// turn use). The tool may append to the two lists.
std::string run_tool(const doc_store::AppHandle& app, std::string_view tool_name, const Json& arguments,
                     const tool_runtime_core::ToolInvocationContext& context, std::vector<std::string>& sources,
                     std::vector<std::string>& images);

// The body of a call, for callers that set `label_override` or `nested`.
std::string run_tool_inner(const ToolCallContext& call);

// "（工具「{name}」不在可用工具列表中。）": the answer for a name nobody runs.
std::string unknown_tool_text(std::string_view canonical_name);

// "（tool {name} is not available in this build）": the answer for a built-in
// code or name whose arm or route is not installed.
std::string tool_unavailable_text(std::string_view tool_name);
// Both texts are recognised as "the call did not run" by
// tool_runtime_core::tool_text_says_not_run, whatever name they carry.

// ---- announcements and logs -----------------------------------------------

// The first `limit` characters, line feeds and carriage returns as blanks,
// "..." appended when the text was longer.
std::string truncate_log(std::string_view text, std::size_t limit);

// The keys of an object sorted by byte value; empty for any other value.
std::vector<std::string> args_keys_sorted(const SortedJson& arguments);

// Prints "[tools] 返回 name={} len={} preview={}" (300 characters). The
// executor's callers call it after `run_tool`; the executor does not.
void log_tool_return(std::string_view tool_name, std::string_view text);

// Emits an event to every window with the payload's keys in byte order; a
// failed emission is ignored.
void emit_event(const ToolCallContext& call, const std::string& name, const SortedJson& payload);

// Emits an "agent-tool-call" event of the call with its keys in byte order:
// requestId, stepIndex, role, "phase", "tool" and `extra` members. A failed
// emission is ignored.
void emit_tool_call_event(const ToolCallContext& call, std::string_view phase, std::string_view tool_label,
                          SortedJson extra = SortedJson::object());

// The "done" announcement with its "resultSummary".
void announce_tool_done(const ToolCallContext& call, std::string_view tool_label, std::string_view summary);

}  // namespace kyv::agent

namespace kyv::agent::tools::helpers {

// The last step of a tool call: records the finished call in the plan step's
// worklog and hands the result text back.
std::string finalize_tool_text(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                               std::string_view tool_name, std::string text);

}  // namespace kyv::agent::tools::helpers
