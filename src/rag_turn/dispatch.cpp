#include "rag_turn/dispatch.h"

#include <fmt/format.h>

#include "agent/runtime_events.h"
#include "agent/tool_executor.h"
#include "agent/worklog.h"
#include "core/log.h"
#include "core/utf8.h"
#include "shell_common/cancel_token_store.h"
#include "tool_runtime/adapters.h"
#include "tool_runtime_core/policy_trace.h"
#include "tool_runtime_core/react_loop.h"

namespace kyv::vector_store {
namespace {

namespace rte = agent::runtime_events;

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

std::string compact(const Json& value) {
  try {
    return value.dump();
  } catch (const std::exception&) {
    return "{}";
  }
}

// The request's cancel token while the tool runs, so that a cancel reaches
// the running tool; released afterwards (only our own registration).
class ToolStopRegistration {
 public:
  ToolStopRegistration(const doc_store::AppHandle& app, std::string request_id) : request_id_(std::move(request_id)) {
    if (app.states) store_ = app.states->get<CancelTokenStore>();
    if (store_) token_ = store_->register_token(request_id_);
  }
  ~ToolStopRegistration() {
    if (store_) store_->unregister(request_id_, token_);
  }
  ToolStopRegistration(const ToolStopRegistration&) = delete;
  ToolStopRegistration& operator=(const ToolStopRegistration&) = delete;

  const CancelToken& token() const { return token_; }

 private:
  std::string request_id_;
  std::shared_ptr<CancelTokenStore> store_;
  CancelToken token_;
};

}  // namespace

void rag_trace_allow_policies(const doc_store::AppHandle& app, std::string_view request_id,
                              std::optional<std::string_view> session_id, std::string_view call_id,
                              std::string_view tool_name) {
  for (const auto& record : tool_runtime_core::allow_policy_records(tool_name)) {
    rte::append_rag_tool_policy_decided(app, session_id, request_id, call_id, tool_name, record.policy,
                                        record.decision, std::nullopt);
  }
}

std::string rag_dispatch_one(const DispatchCall& call, tool_runtime_core::ToolSession& session,
                             DispatchCollectors& collectors) {
  const auto session_id = view(call.session_id);
  const tool_runtime::AgentWorklogSink metrics(call.app);
  const std::string args_text = compact(call.arguments);
  auto precheck = session.precheck_raw(call.tool_name, args_text);

  if (precheck.is_duplicate) {
    log::raw(fmt::format("[rag_dispatch_one] 跳过连续重复工具调用: {} args={}", call.tool_name,
                         utf8::prefix_chars(args_text, 120)));
    const auto policy = tool_runtime_core::duplicate_policy_record();
    rte::append_rag_tool_policy_decided(call.app, session_id, call.request_id, call.call_id, call.tool_name,
                                        policy.policy, policy.decision, policy.reason);
    auto [notice, record] = session.record_blocked_duplicate(std::move(precheck));
    metrics.write_metrics(session.scope, record, tool_runtime_core::SessionTotals::of(session));
    rte::append_rag_tool_call_completed(call.app, session_id, call.request_id, call.call_id, call.tool_name,
                                        "duplicate", utf8::char_count(notice));
    return notice;
  }

  rag_trace_allow_policies(call.app, call.request_id, session_id, call.call_id, call.tool_name);
  tool_runtime_core::ToolInvocationContext context;
  context.request_id = call.request_id;
  context.plan_id = "rag";
  context.goal = call.question;
  context.session_id = call.session_id;
  context.role = call.role_id;
  context.step_index = 0;
  context.turn_options = std::pair(call.enable_edit_tool, call.enable_file_tools);
  std::string text;
  {
    ToolStopRegistration stop(call.app, call.request_id);
    context.stop = stop.token();
    text = agent::run_tool(call.app, call.tool_name, call.arguments, context, collectors.source_paths,
                           collectors.image_refs);
  }
  const auto record = session.record_ok(std::move(precheck), text, std::nullopt);
  metrics.write_metrics(session.scope, record, tool_runtime_core::SessionTotals::of(session));
  // A call that failed or never ran is not recorded as a success.
  const bool failed =
      tool_runtime_core::tool_result_failure(text) || agent::worklog::tool_call_phase(text) == "error";
  const std::string_view status = failed ? "error" : "ok";
  rte::append_rag_tool_call_completed(call.app, session_id, call.request_id, call.call_id, call.tool_name, status,
                                      utf8::char_count(text));
  return text;
}

}  // namespace kyv::vector_store
