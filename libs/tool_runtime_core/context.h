// How the turn runtime reaches the application: the interfaces a tool round
// works through, and the set of them it is handed.
//
// The runtime knows nothing of tools, model configuration, worklogs or run
// traces beyond these interfaces; the application implements them. Every
// implementation is shared between the concurrent calls of a round, so it
// must be safe to use from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "tool_runtime_core/args_brief.h"
#include "tool_runtime_core/session.h"
#include "tool_runtime_core/token_meter.h"
#include "tool_runtime_core/tool.h"

namespace kyv::tool_runtime_core {

// Runs one tool call to its outcome. Blocks the calling thread; failures are
// outcome texts, never errors. When `context.stop` fires (the round's time
// limit, or the round was cancelled) the call should end as soon as it can;
// the round no longer waits.
class ToolDispatcher {
 public:
  virtual ~ToolDispatcher() = default;
  virtual ToolOutcome run(std::string_view tool_name, const Json& arguments,
                          const ToolInvocationContext& context) const = 0;
};

// Condenses a long tool result; the failure text is not shown to the model.
class ContextCompressor {
 public:
  virtual ~ContextCompressor() = default;
  virtual Result<std::string> compress(std::string full_text) const = 0;
};

// The model's context window, in tokens.
class WindowProvider {
 public:
  virtual ~WindowProvider() = default;
  virtual std::uint64_t context_window_tokens() const = 0;
};

// The session's running totals, sent with every metrics record.
struct SessionTotals {
  std::uint64_t cumulative_records = 0;
  std::uint64_t last_input_tokens = 0;
  std::uint64_t cumulative_result_tokens = 0;

  static SessionTotals of(const ToolSession& session);
  bool operator==(const SessionTotals&) const = default;
};

class WorklogSink {
 public:
  virtual ~WorklogSink() = default;
  virtual void write_metrics(const ToolRunScope& scope, const ToolCallRecord& record,
                             const SessionTotals& totals) const = 0;
};

// The run-trace events of a round. The identity arguments (request id, plan
// id, step index) are the round's own, not the scope's.
class RuntimeTraceSink {
 public:
  virtual ~RuntimeTraceSink() = default;
  virtual void tool_call_requested(const ToolRunScope& scope, std::string_view request_id,
                                   std::string_view plan_id, std::uint32_t step_index,
                                   std::string_view tool_call_id, std::string_view tool_name,
                                   Json args_shape) const = 0;
  virtual void tool_policy_decided(const ToolRunScope& scope, std::string_view request_id,
                                   std::string_view plan_id, std::uint32_t step_index,
                                   std::string_view tool_call_id, std::string_view tool_name,
                                   std::string_view policy, std::string_view decision,
                                   std::optional<std::string_view> reason) const = 0;
  virtual void tool_call_completed(const ToolRunScope& scope, std::string_view request_id,
                                   std::string_view plan_id, std::uint32_t step_index,
                                   std::string_view tool_call_id, std::string_view tool_name,
                                   std::string_view status, std::uint64_t result_chars) const = 0;
};

// What a round works with. Everything is borrowed for the round, except the
// dispatcher: a call that outlives its time limit keeps running on the task
// pool after the round has returned, so it keeps the dispatcher alive itself.
struct ToolRuntimeContext {
  const ArgsBriefBuilder& brief_builder;
  const WorklogSink& worklog;
  const RuntimeTraceSink& trace;
  const WindowProvider& window;
  const TokenEstimator& estimator;
  std::shared_ptr<const ToolDispatcher> dispatcher;
  const ContextCompressor& compressor;
};

}  // namespace kyv::tool_runtime_core
