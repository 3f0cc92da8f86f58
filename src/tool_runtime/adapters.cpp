#include "tool_runtime/adapters.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "agent/compress_context.h"
#include "agent/plugin_live_feed.h"
#include "agent/runtime_events.h"
#include "agent/tool_executor.h"
#include "agent/worklog.h"
#include "ai_config/limits.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "shell_common/cancel_token_store.h"
#include "tool_runtime/worklog_bridge.h"
#include "tools_config/wasm_plugin_registry.h"

namespace kyv::tool_runtime {

namespace {

// What a write of the library-file tool produced, for the plan's close gate.
constexpr std::string_view kLibraryWriteTool = "Fw";

std::optional<std::string> written_library_path(const Json& arguments) {
  for (const char* key : {"p", "path"}) {
    auto it = arguments.find(key);
    if (it == arguments.end() || !it->is_string()) continue;
    std::string_view path = utf8::trim(it->get_ref<const std::string&>());
    if (!path.empty()) return std::string(path);
  }
  return std::nullopt;
}

// One call handed to the task pool; the watching caller and the pool share it.
struct Invocation {
  tool_runtime_core::ApplicationHandle app;
  ToolInvocationContext context;  // its `app` points at the member above
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ToolOutcome> outcome;  // guarded by mu
  bool abandoned = false;              // guarded by mu
};

std::shared_ptr<CancelTokenStore> cancel_store(const doc_store::AppHandle& app) {
  return app.states ? app.states->get<CancelTokenStore>() : nullptr;
}

}  // namespace

AgentToolDispatcher::AgentToolDispatcher(doc_store::AppHandle app, RegistrySource registry)
    : app_(app), registry_(std::move(registry)) {}

ToolOutcome AgentToolDispatcher::invoke_tool(const doc_store::AppHandle& app, const RegistrySource& registry,
                                             std::string_view tool_name, const Json& arguments,
                                             const ToolInvocationContext& context) {
  if (auto tool = registry().lookup(tool_name)) {
    ToolOutcome outcome = tool->invoke(context, arguments);
    agent::log_tool_return(tool_name, outcome.text);
    return outcome;
  }
  // Plug-in tools are runtime tools too; the plug-in registry comes second so
  // a built-in tool of the same name wins.
  if (auto plugin = wasm_plugin_registry::lookup(tool_name)) {
    ToolOutcome outcome = plugin_live_feed::invoke_tool_maybe_wrapped(app, *plugin, context, arguments);
    agent::log_tool_return(tool_name, outcome.text);
    return outcome;
  }
  ToolOutcome outcome;
  outcome.text = agent::run_tool(app, tool_name, arguments, context, outcome.sources, outcome.images);
  agent::log_tool_return(tool_name, outcome.text);
  if (auto artifact = library_write_artifact(tool_name, arguments, outcome.text))
    outcome.artifacts.push_back(std::move(*artifact));
  return outcome;
}

std::optional<tool_runtime_core::ToolArtifactRef> library_write_artifact(std::string_view tool_name,
                                                                         const Json& arguments,
                                                                         std::string_view result_text) {
  if (tool_name != kLibraryWriteTool) return std::nullopt;
  if (result_text.find("失败") != std::string_view::npos ||
      result_text.find("invalid arguments") != std::string_view::npos ||
      result_text == agent::tool_unavailable_text(tool_name) || result_text == agent::unknown_tool_text(tool_name))
    return std::nullopt;
  auto path = written_library_path(arguments);
  if (!path) return std::nullopt;
  return tool_runtime_core::ToolArtifactRef{"kb_file", std::move(*path), "text/markdown", std::nullopt,
                                            std::string(kLibraryWriteTool)};
}

ToolOutcome AgentToolDispatcher::run(std::string_view tool_name, const Json& arguments,
                                     const ToolInvocationContext& context) const {
  const std::string request_id = context.request_id;
  auto call = std::make_shared<Invocation>();
  call->app = tool_runtime_core::ApplicationHandle{app_};
  call->context = context;
  call->context.app = &call->app;
  const CancelToken stop = context.stop;

  rt::spawn([call, app = app_, registry = registry_, name = std::string(tool_name), arguments] {
    ToolOutcome outcome;
    try {
      outcome = invoke_tool(app, registry, name, arguments, call->context);
    } catch (const std::exception& e) {
      // A tool must not take the pool thread down with it.
      outcome = ToolOutcome::plain(fmt::format("工具执行失败: {}", e.what()));
    }
    {
      std::lock_guard lock(call->mu);
      if (!call->abandoned) call->outcome = std::move(outcome);
    }
    call->cv.notify_all();
  });

  // The round fires the stop token when it gives up on the call; stop
  // watching then as well.
  const auto wake = stop.on_cancel([call] {
    std::lock_guard lock(call->mu);
    call->cv.notify_all();
  });
  auto next_look = std::chrono::steady_clock::now() + kCancelPollPeriod;
  std::unique_lock lock(call->mu);
  for (;;) {
    if (call->cv.wait_until(lock, next_look, [&] { return call->outcome.has_value() || stop.stopped(); })) break;
    next_look += kCancelPollPeriod;
    lock.unlock();
    auto store = cancel_store(app_);
    const bool cancelled = store && store->cancel_pending(request_id);
    lock.lock();
    if (cancelled && !call->outcome) {
      call->abandoned = true;
      lock.unlock();
      stop.remove_callback(wake);
      stop.cancel();
      return ToolOutcome::plain(std::string(kToolCancelledText));
    }
  }
  std::optional<ToolOutcome> outcome;
  if (call->outcome) {
    outcome = std::move(call->outcome);
  } else {
    call->abandoned = true;
  }
  lock.unlock();
  stop.remove_callback(wake);
  return outcome ? std::move(*outcome) : ToolOutcome::plain(std::string(kToolCancelledText));
}

std::uint64_t AiClientWindowProvider::context_window_tokens() const {
  return ai_config::get_context_window_chars_for_capability(app_, ai_client::AiCapability::Chat);
}

SortedJson AgentArgsBriefBuilder::build(std::string_view tool_name, const SortedJson& arguments) const {
  return to_sorted(agent::worklog::build_tool_call_detail(tool_name, to_ordered(arguments)));
}

SortedJson tool_call_metrics_json(const ToolRunScope& scope, const ToolCallRecord& record,
                                  const SessionTotals& totals) {
  SortedJson out = {
      {"tool", record.tool},
      {"turn", record.turn},
      {"seq", record.seq},
      {"status", std::string(tool_runtime_core::outcome_status_text(record.status))},
      {"result_chars", record.result_chars},
      {"result_tokens", record.result_tokens},
      {"compressed_tokens", record.compressed_tokens ? SortedJson(*record.compressed_tokens) : SortedJson(nullptr)},
      {"elapsed_ms", record.elapsed_ms},
      {"last_input_tokens", totals.last_input_tokens},
      {"cumulative_result_tokens", totals.cumulative_result_tokens},
      {"cumulative_records", totals.cumulative_records},
  };
  if (const auto* delegated = std::get_if<ToolRunScope::DelegatedStep>(&scope.value)) {
    out["delegate_role"] = delegated->delegate_role;
    out["parent_request_id"] = delegated->parent_request_id;
  }
  return out;
}

void AgentWorklogSink::write_metrics(const ToolRunScope& scope, const ToolCallRecord& record,
                                     const SessionTotals& totals) const {
  worklog_bridge::write_metrics(app_, scope, record, totals);
}

void AgentRuntimeTraceSink::tool_call_requested(const ToolRunScope& scope, std::string_view request_id,
                                                std::string_view plan_id, std::uint32_t step_index,
                                                std::string_view tool_call_id, std::string_view tool_name,
                                                Json args_shape) const {
  if (!std::holds_alternative<ToolRunScope::PlanStep>(scope.value)) return;
  agent::runtime_events::append_tool_call_requested(app_, request_id, plan_id, step_index, tool_call_id, tool_name,
                                                    std::move(args_shape));
}

void AgentRuntimeTraceSink::tool_policy_decided(const ToolRunScope& scope, std::string_view request_id,
                                                std::string_view plan_id, std::uint32_t step_index,
                                                std::string_view tool_call_id, std::string_view tool_name,
                                                std::string_view policy, std::string_view decision,
                                                std::optional<std::string_view> reason) const {
  if (!std::holds_alternative<ToolRunScope::PlanStep>(scope.value)) return;
  agent::runtime_events::append_tool_policy_decided(app_, request_id, plan_id, step_index, tool_call_id, tool_name,
                                                    policy, decision, reason);
}

void AgentRuntimeTraceSink::tool_call_completed(const ToolRunScope& scope, std::string_view request_id,
                                                std::string_view plan_id, std::uint32_t step_index,
                                                std::string_view tool_call_id, std::string_view tool_name,
                                                std::string_view status, std::uint64_t result_chars) const {
  if (!std::holds_alternative<ToolRunScope::PlanStep>(scope.value)) return;
  agent::runtime_events::append_tool_call_completed(app_, request_id, plan_id, step_index, tool_call_id, tool_name,
                                                    status, result_chars);
}

Result<std::string> AgentCompressor::compress(std::string full_text) const {
  return agent::agent_compress_context(app_, std::move(full_text));
}

AppRuntimeAdapters::AppRuntimeAdapters(doc_store::AppHandle app)
    : worklog_(app),
      trace_(app),
      window_(app),
      dispatcher_(std::make_shared<const AgentToolDispatcher>(app)),
      compressor_(app) {}

tool_runtime_core::ToolRuntimeContext AppRuntimeAdapters::context() const {
  return tool_runtime_core::ToolRuntimeContext{brief_, worklog_, trace_, window_, estimator_, dispatcher_, compressor_};
}

}  // namespace kyv::tool_runtime

namespace kyv::tool_runtime::react_loop {

void apply_post_round_advisory(const doc_store::AppHandle& app, const tool_runtime_core::ToolSession& session,
                               std::string_view role, bool with_step_reader, Json& messages, Json& offered_tools) {
  const AppRuntimeAdapters adapters(app);
  const auto context = adapters.context();
  constexpr auto thresholds = tool_runtime_core::kApplicationThresholds;
  if (auto advisory = tool_runtime_core::build_advisory(thresholds, context.window, session, role, with_step_reader))
    log::raw(fmt::format("[tool_runtime] advisory tier={} used_ratio={:.4f} last_input_tokens={} "
                         "context_window_tokens={} turn={}/{} info={:.2f} warn={:.2f} hard={:.2f} enabled={}",
                         tool_runtime_core::tier_name(advisory->tier), advisory->used_ratio,
                         session.last_input_tokens, context.window.context_window_tokens(), advisory->turn,
                         advisory->max_turns, thresholds.info, thresholds.warn, thresholds.hard, thresholds.enabled));
  tool_runtime_core::apply_post_round_advisory(thresholds, context, session, role, with_step_reader, messages,
                                               offered_tools);
}

}  // namespace kyv::tool_runtime::react_loop
