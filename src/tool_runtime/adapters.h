// The application's side of the turn runtime's interfaces: tools are run by
// name (native registry, then plug-ins, then the built-in executor) with a
// cancellation watch, the context window comes from the model configuration,
// metrics go to the plan step's worklog and policy events to its run trace,
// and long results are condensed by the chat model.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "tool_runtime/token_meter.h"
#include "tool_runtime/tool.h"
#include "tool_runtime_core/advisory.h"
#include "tool_runtime_core/context.h"
#include "tool_runtime_core/react_loop.h"

namespace kyv::tool_runtime {

using tool_runtime_core::SessionTotals;
using tool_runtime_core::ToolCallRecord;
using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;
using tool_runtime_core::ToolRunScope;

using tool_runtime_core::kToolCancelledText;
// How often a running call looks for a cancellation of its request; the
// first look comes one period after the start.
inline constexpr std::chrono::milliseconds kCancelPollPeriod{250};

class AgentToolDispatcher final : public tool_runtime_core::ToolDispatcher {
 public:
  using RegistrySource = std::function<Registry()>;

  // `registry` builds the native registry for each call (tests give their own).
  explicit AgentToolDispatcher(doc_store::AppHandle app, RegistrySource registry = default_registry);

  // Runs the call on the task pool and watches the request: when a cancel
  // for the context's request id is pending at a look-up, the call's stop
  // token is fired and the cancellation text is answered at once; a later
  // result of the tool is dropped. Without a managed CancelTokenStore no
  // call is ever cancelled.
  ToolOutcome run(std::string_view tool_name, const Json& arguments,
                  const ToolInvocationContext& context) const override;

  // Resolves and runs the tool on the calling thread: the native registry,
  // then the plug-in tools, then the built-in executor.
  static ToolOutcome invoke_tool(const doc_store::AppHandle& app, const RegistrySource& registry,
                                 std::string_view tool_name, const Json& arguments,
                                 const ToolInvocationContext& context);

 private:
  doc_store::AppHandle app_;
  RegistrySource registry_;
};

// The library file that a successful write of "Fw" produced through the
// built-in executor (the kind a plan's close gate looks for), or nothing when
// the text reads as a failure or the tool did not run.
std::optional<tool_runtime_core::ToolArtifactRef> library_write_artifact(std::string_view tool_name,
                                                                         const Json& arguments,
                                                                         std::string_view result_text);

class AiClientWindowProvider final : public tool_runtime_core::WindowProvider {
 public:
  explicit AiClientWindowProvider(doc_store::AppHandle app) : app_(app) {}
  std::uint64_t context_window_tokens() const override;

 private:
  doc_store::AppHandle app_;
};

// The worklog's brief of a call's arguments.
class AgentArgsBriefBuilder final : public tool_runtime_core::ArgsBriefBuilder {
 public:
  SortedJson build(std::string_view tool_name, const SortedJson& arguments) const override;
};

// The metrics record of one call (keys in ascending order); a delegated
// step's record also names the role and the parent request.
SortedJson tool_call_metrics_json(const ToolRunScope& scope, const ToolCallRecord& record,
                                  const SessionTotals& totals);

// Plan steps and delegated steps append to the step's worklog (a failed
// append is ignored); a request prints one line; untraced runs write nothing.
class AgentWorklogSink final : public tool_runtime_core::WorklogSink {
 public:
  explicit AgentWorklogSink(doc_store::AppHandle app) : app_(app) {}
  void write_metrics(const ToolRunScope& scope, const ToolCallRecord& record,
                     const SessionTotals& totals) const override;

 private:
  doc_store::AppHandle app_;
};

// Writes the run-trace events of plan steps only.
class AgentRuntimeTraceSink final : public tool_runtime_core::RuntimeTraceSink {
 public:
  explicit AgentRuntimeTraceSink(doc_store::AppHandle app) : app_(app) {}
  void tool_call_requested(const ToolRunScope& scope, std::string_view request_id, std::string_view plan_id,
                           std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                           Json args_shape) const override;
  void tool_policy_decided(const ToolRunScope& scope, std::string_view request_id, std::string_view plan_id,
                           std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                           std::string_view policy, std::string_view decision,
                           std::optional<std::string_view> reason) const override;
  void tool_call_completed(const ToolRunScope& scope, std::string_view request_id, std::string_view plan_id,
                           std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                           std::string_view status, std::uint64_t result_chars) const override;

 private:
  doc_store::AppHandle app_;
};

class AgentCompressor final : public tool_runtime_core::ContextCompressor {
 public:
  explicit AgentCompressor(doc_store::AppHandle app) : app_(app) {}
  Result<std::string> compress(std::string full_text) const override;

 private:
  doc_store::AppHandle app_;
};

// One of every adapter around the application, and the runtime context that
// lends them.
class AppRuntimeAdapters {
 public:
  explicit AppRuntimeAdapters(doc_store::AppHandle app);
  tool_runtime_core::ToolRuntimeContext context() const;

 private:
  AgentArgsBriefBuilder brief_;
  AgentWorklogSink worklog_;
  AgentRuntimeTraceSink trace_;
  AiClientWindowProvider window_;
  AiClientEstimator estimator_;
  std::shared_ptr<const AgentToolDispatcher> dispatcher_;
  AgentCompressor compressor_;
};

}  // namespace kyv::tool_runtime

namespace kyv::tool_runtime::react_loop {

// The advisory for callers outside a round: with the application's adapters
// and thresholds, logged on standard error, then applied.
void apply_post_round_advisory(const doc_store::AppHandle& app, const tool_runtime_core::ToolSession& session,
                               std::string_view role, bool with_step_reader, Json& messages, Json& offered_tools);

}  // namespace kyv::tool_runtime::react_loop
