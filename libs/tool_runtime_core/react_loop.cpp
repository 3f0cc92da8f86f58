#include "tool_runtime_core/react_loop.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <variant>

#include <fmt/format.h>

#include "core/json_parse.h"
#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "tool_runtime_core/policy_trace.h"
#include "tool_runtime_core/reliability.h"

namespace kyv::tool_runtime_core {

namespace {

constexpr std::size_t kFailureLineChars = 300;
constexpr std::string_view kFailurePrefixes[] = {"wasm_error:", "wasm_task_join:", "工具执行失败:", "任务注册失败:"};

// One admitted call running on the task pool. The round and the job share
// it; whichever finishes last releases it.
struct Job {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;                              // guarded by mu
  std::chrono::steady_clock::time_point started_at;  // guarded by mu
  std::optional<ToolOutcome> outcome;                // guarded by mu
  bool abandoned = false;  // guarded by mu; set when the round answers without the tool
  // Fired when the round gives up on the call: at its own time limit, or
  // through the link to the round's token.
  CancelToken stop;
  CancelToken round_stop;
  std::uint64_t round_link = 0;  // the callback on round_stop; dropped once the round has its answer
};

// A call of the round, in the model's order.
struct Pending {
  std::string call_id;
  Precheck precheck;
  std::shared_ptr<Job> job;              // null for a blocked duplicate
  std::optional<ToolOutcome> immediate;  // the duplicate hint
};

void start_job(const std::shared_ptr<Job>& job, std::shared_ptr<const ToolDispatcher> dispatcher,
               std::string tool_name, Json arguments, ToolInvocationContext context) {
  job->round_stop = context.stop;
  context.app = nullptr;
  context.stop = job->stop;
  // Cancelling the round (or closing its token) gives up every call that has
  // no outcome yet, fires its stop token and wakes the wait; whatever such a
  // tool returns while it stops is dropped. Runs at once when the round is
  // already stopped.
  job->round_link = job->round_stop.on_cancel([weak = std::weak_ptr<Job>(job)] {
    const auto linked = weak.lock();
    if (!linked) return;
    {
      std::lock_guard lock(linked->mu);
      if (!linked->outcome) linked->abandoned = true;
    }
    linked->stop.cancel();
    linked->cv.notify_all();
  });
  rt::spawn([job, dispatcher = std::move(dispatcher), tool_name = std::move(tool_name),
             arguments = std::move(arguments), context = std::move(context)] {
    {
      std::lock_guard lock(job->mu);
      // Cancelled before a pool thread was free: the tool never starts.
      if (job->abandoned || job->round_stop.stopped()) return;
      job->started = true;
      job->started_at = std::chrono::steady_clock::now();
    }
    job->cv.notify_all();
    ToolOutcome outcome;
    try {
      outcome = dispatcher->run(tool_name, arguments, context);
    } catch (const std::exception& e) {
      // A tool must not take the pool thread down with it.
      outcome = ToolOutcome::plain(fmt::format("工具执行失败: {}", e.what()));
    }
    {
      std::lock_guard lock(job->mu);
      if (!job->abandoned) job->outcome = std::move(outcome);
    }
    job->cv.notify_all();
  });
}

// The job's outcome; the cancellation text once the round is cancelled; or
// the time-out text once the job's own time limit has passed. A tool that
// finished first keeps its outcome either way.
ToolOutcome await_job(Job& job, std::string_view tool_name, std::chrono::milliseconds limit) {
  std::unique_lock lock(job.mu);
  const auto answered = [&] { return job.outcome.has_value() || job.round_stop.stopped(); };
  job.cv.wait(lock, [&] { return job.started || answered(); });
  const bool in_time = answered() || job.cv.wait_until(lock, job.started_at + limit, answered);
  std::optional<ToolOutcome> outcome = std::move(job.outcome);
  const bool cancelled = !outcome && in_time;
  if (!outcome) job.abandoned = true;
  lock.unlock();
  job.round_stop.remove_callback(job.round_link);
  if (outcome) return std::move(*outcome);
  job.stop.cancel();
  if (cancelled) return ToolOutcome::plain(std::string(kToolCancelledText));
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return ToolOutcome::plain(tool_timeout_failure_text(tool_name, static_cast<std::uint64_t>(seconds)));
}

template <class T>
void merge_unique(std::vector<T>& into, std::vector<T>& from) {
  for (T& item : from)
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(std::move(item));
}

void report_policies(const RoundInputs& in, const ai_client::ApiToolCall& call,
                     const std::vector<PolicyRecord>& records) {
  for (const PolicyRecord& r : records)
    in.context.trace.tool_policy_decided(in.session.scope, in.invocation.request_id, in.invocation.plan_id,
                                         in.invocation.step_index, call.id, call.function.name, r.policy,
                                         r.decision, r.reason);
}

// The offered tools as the gate reads them; the schemas are kept alive here.
struct OfferedList {
  std::vector<SortedJson> schemas;
  std::vector<std::string> names;
  std::vector<OfferedTool> tools;

  explicit OfferedList(const Json& offered) {
    if (!offered.is_array()) return;
    schemas.reserve(offered.size());
    names.reserve(offered.size());
    std::vector<bool> has_schema;
    for (const Json& def : offered) {
      const Json* function = def.is_object() && def.contains("function") ? &def["function"] : &def;
      std::string name;
      if (function->is_object() && function->contains("name") && (*function)["name"].is_string())
        name = (*function)["name"].get<std::string>();
      const bool schema = function->is_object() && function->contains("parameters");
      names.push_back(std::move(name));
      schemas.push_back(schema ? to_sorted((*function)["parameters"]) : SortedJson());
      has_schema.push_back(schema);
    }
    for (std::size_t i = 0; i < names.size(); ++i)
      tools.push_back(OfferedTool{names[i], has_schema[i] ? &schemas[i] : nullptr});
  }
};

}  // namespace

Json tool_call_args_shape(std::string_view tool_name, std::string_view arguments) {
  Json keys = Json::array();
  bool is_object = false;
  if (auto parsed = parse_json_sorted(arguments); parsed && parsed->is_object()) {
    is_object = true;
    for (auto it = parsed->begin(); it != parsed->end(); ++it) keys.push_back(it.key());  // sorted by key
  }
  return Json{{"jsonObject", is_object}, {"keys", std::move(keys)}, {"tool", std::string(tool_name)}};
}

Json make_tool_result_message(std::string_view tool_call_id, std::string_view text) {
  return Json{{"role", "tool"}, {"content", std::string(text)}, {"tool_call_id", std::string(tool_call_id)}};
}

std::string tool_timeout_failure_text(std::string_view tool_name, std::uint64_t seconds) {
  return fmt::format("工具执行失败: tool_timeout (tool={}, timeout_secs={})", tool_name, seconds);
}

bool tool_text_says_not_run(std::string_view text) {
  return (text.starts_with("（工具「") && text.ends_with("」不在可用工具列表中。）")) ||
         (text.starts_with("（tool ") && text.ends_with(" is not available in this build）"));
}

std::optional<std::string> tool_result_failure(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (tool_text_says_not_run(t)) return std::string(t);
  if (auto parsed = parse_json_sorted(t); parsed && parsed->is_object()) {
    auto ok = parsed->find("ok");
    if (ok != parsed->end() && ok->is_boolean() && !ok->get<bool>()) {
      auto non_blank = [&](const char* key) -> std::optional<std::string> {
        auto it = parsed->find(key);
        if (it == parsed->end() || !it->is_string()) return std::nullopt;
        const auto& s = it->get_ref<const std::string&>();
        if (utf8::trim(s).empty()) return std::nullopt;
        return s;
      };
      std::string error = non_blank("error").value_or("tool_returned_ok_false");
      if (auto stage = non_blank("stage")) return fmt::format("{} (stage={})", error, *stage);
      return error;
    }
  }
  for (std::string_view prefix : kFailurePrefixes)
    if (t.starts_with(prefix)) return std::string(utf8::prefix_chars(t, kFailureLineChars));
  return std::nullopt;
}

void run_concurrent_round_collecting(const RoundInputs& in) {
  ToolSession& session = in.session;
  session.begin_round();
  const RuntimeTraceSink& trace = in.context.trace;
  const ToolInvocationContext& base = in.invocation;

  // Gate, precheck and start every call in the model's order. Rejections
  // answer at once, so their messages come before every result.
  const OfferedList offered(in.offered_tools);
  std::vector<Pending> pending;
  pending.reserve(in.calls.size());
  for (const ai_client::ApiToolCall& call : in.calls) {
    const std::string& name = call.function.name;
    trace.tool_call_requested(session.scope, base.request_id, base.plan_id, base.step_index, call.id, name,
                              tool_call_args_shape(name, call.function.arguments));
    GateDecision decision = gate_tool_call(name, call.function.arguments, offered.tools);
    if (auto* rejected = std::get_if<GateRejected>(&decision)) {
      log::raw(fmt::format("[tool_runtime] reliability rejected tool={} before dispatch", name));
      report_policies(in, call, rejection_policy_records(rejected->kind));
      in.messages.push_back(make_tool_result_message(call.id, rejected->text));
      continue;
    }
    Precheck precheck = session.precheck(call);
    if (precheck.is_duplicate) {
      report_policies(in, call, {duplicate_policy_record()});
      pending.push_back(Pending{call.id, std::move(precheck), nullptr,
                                ToolOutcome::plain(duplicate_consecutive_tool_hint(name))});
      continue;
    }
    report_policies(in, call, allow_policy_records(name));
    auto job = std::make_shared<Job>();
    start_job(job, in.context.dispatcher, name, to_ordered(std::get<GatePassed>(decision).arguments), base);
    pending.push_back(Pending{call.id, std::move(precheck), std::move(job), std::nullopt});
  }

  // Collect in call order; each job has its own time limit from its start.
  std::vector<ToolOutcome> outcomes;
  outcomes.reserve(pending.size());
  for (Pending& p : pending)
    outcomes.push_back(p.job ? await_job(*p.job, p.precheck.tool, in.tool_timeout) : std::move(*p.immediate));

  for (std::size_t i = 0; i < pending.size(); ++i) {
    Pending& p = pending[i];
    ToolOutcome& outcome = outcomes[i];
    const std::string tool = p.precheck.tool;
    merge_unique(in.collected.sources, outcome.sources);
    merge_unique(in.collected.images, outcome.images);
    merge_unique(in.collected.artifacts, outcome.artifacts);
    merge_unique(in.collected.external_tasks, outcome.external_tasks);
    const auto failure = tool_result_failure(outcome.text);
    if (failure) in.collected.failure_lines.push_back(fmt::format("{}: {}", tool, *failure));

    if (p.precheck.is_duplicate) {
      auto [hint, record] = session.record_blocked_duplicate(std::move(p.precheck));
      in.context.worklog.write_metrics(session.scope, record, SessionTotals::of(session));
      trace.tool_call_completed(session.scope, base.request_id, base.plan_id, base.step_index, p.call_id, tool,
                                "duplicate", utf8::char_count(outcome.text));
      in.messages.push_back(make_tool_result_message(p.call_id, outcome.text));
      continue;
    }

    std::string text = std::move(outcome.text);
    std::optional<std::uint64_t> full_chars;
    const std::uint64_t n = utf8::char_count(text);
    if (n > kCompressMinChars && in.context.estimator.measure_messages(in.messages) > in.compression_threshold_tokens) {
      auto shortened = in.context.compressor.compress(text);
      text = shortened ? std::move(*shortened) : std::string(kCompressionFailedText);
      full_chars = n;
    }
    ToolCallRecord record = session.record_ok(std::move(p.precheck), text, full_chars);
    in.context.worklog.write_metrics(session.scope, record, SessionTotals::of(session));
    trace.tool_call_completed(session.scope, base.request_id, base.plan_id, base.step_index, p.call_id, tool,
                              failure ? "error" : "ok", utf8::char_count(text));
    in.messages.push_back(make_tool_result_message(p.call_id, text));
  }

  session.record_input_tokens(in.context.estimator.measure_messages(in.messages), std::nullopt);
  apply_post_round_advisory(in.thresholds, in.context, session, in.role, in.with_step_reader, in.messages,
                            in.offered_tools);
}

SessionTotals SessionTotals::of(const ToolSession& session) {
  return SessionTotals{static_cast<std::uint64_t>(session.records.size()), session.last_input_tokens,
                       session.result_tokens_total};
}

}  // namespace kyv::tool_runtime_core
