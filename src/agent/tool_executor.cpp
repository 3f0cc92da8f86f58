#include "agent/tool_executor.h"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "agent/plan_store.h"
#include "agent/plugin_live_feed.h"
#include "agent/step_tool_rules.h"
#include "agent/tool_codes.h"
#include "agent/tool_routes.h"
#include "agent/tool_user_choice.h"
#include "agent/worklog.h"
#include "core/decode.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/shell.h"
#include "tool_args/helpers.h"
#include "tools_config/wasm_plugin_registry.h"

namespace kyv::agent {

namespace helpers = tools::helpers;

namespace {

constexpr std::string_view kUnknownToolSummary = "工具不在可用列表中";
constexpr std::string_view kGateSummary = "已按任务约束阻断网络查询/检索工具";
constexpr std::string_view kToolsTag = "tools";
constexpr std::size_t kCallLogArgsLimit = 400;
constexpr std::size_t kReturnPreviewLimit = 300;

std::string gate_refusal_text(std::string_view canonical) {
  return fmt::format("（已阻断工具 `{}`：当前任务明确禁止网络查询/检索，请仅使用本地步骤读取或其他非检索工具。）",
                     canonical);
}

// The key list as the call log line prints it: ["q", "sid"].
std::string key_list_text(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += decode::quoted(keys[i]);
  }
  out += "]";
  return out;
}

std::string compact_text_or_braces(const SortedJson& value) {
  try {
    return value.dump(-1, ' ', false, SortedJson::error_handler_t::strict);
  } catch (const std::exception&) {
    return "{}";
  }
}

// A rewrite waiting for step 11, with the label its re-entry runs under.
struct PendingRewrite {
  Rewrite rewrite;
  std::string label;
  bool from_code_route = false;
};

// One call of the executor: the values held for its duration and its steps.
class Dispatch {
 public:
  explicit Dispatch(const ToolCallContext& call)
      : call_(call),
        canonical_(tool_codes::canonical_tool_name(call.name)),
        args_(helpers::normalize_tool_args_for_dispatch(canonical_, call.args)),
        call_label_(call.label_override.value_or(canonical_)),
        announce_label_(call.label_override == "D" ? canonical_ : call_label_) {}

  std::string run() {
    if (!call_.nested) log_call_start();
    if (auto decided = code_route()) return *decided;
    if (!pending_) {
      load_plan();
      if (auto refused = no_network_gate()) return *refused;
      if (auto decided = second_table()) return *decided;
      if (auto ran = registry_tool()) return *ran;
      if (auto ran = plugin_tool()) return *ran;
    }
    if (pending_) return run_rewrite();
    if (auto ran = mcp_tool()) return *ran;
    return unknown_tool();
  }

 private:
  // ---- step 4 ----
  void log_call_start() {
    log::line(kToolsTag,
              fmt::format("调用 name={} args_keys={} args={}", canonical_, key_list_text(args_keys_sorted(args_)),
                          truncate_log(compact_text_or_braces(args_), kCallLogArgsLimit)));
    Json record = Json::object();
    record["detail"] = worklog::build_tool_call_detail(announce_label_, Json(args_));
    record["phase"] = "start";
    record["tool"] = announce_label_;
    // The worklog reports its own failures; the call goes on regardless.
    (void)worklog::worklog_append(call_.app, call_.invocation.plan_id, call_.invocation.step_index, "executor",
                                  "tool_call", std::nullopt, std::move(record));
  }

  // ---- step 5 ----
  std::optional<std::string> code_route() {
    if (canonical_ == tool_codes::kDelegationCode) return run_arm("D", "D", "v", canonical_, false);
    if (canonical_ == tool_codes::kTechCardFormCode) return t_form();
    if (canonical_.size() == 2) {
      if (const auto* row = tool_codes::find_route_code(canonical_))
        return run_arm(row->code, row->family, row->operation, row->code, false);
    }
    if (tool_codes::is_agent_builder_name(canonical_)) {
      auto route = agent_builder_route();
      if (!route) return unavailable_tool();
      return route(call_, canonical_, args_, call_label_);
    }
    return std::nullopt;
  }

  std::optional<std::string> t_form() {
    std::string action;
    if (auto it = args_.is_object() ? args_.find("a") : args_.end(); args_.is_object() && it != args_.end() &&
                                                                       it->is_string())
      action = std::string(utf8::trim(it->get_ref<const std::string&>()));
    if (action.empty()) {
      announce_tool_done(call_, fmt::format("{}:?", canonical_), "invalid arguments: action required");
      return finalize(call_label_, "（invalid arguments: a 为必填）");
    }
    const std::string label = tool_codes::t_form_label(action);
    if (action == "s" || action == "r") {
      const auto* row = tool_codes::find_route_code(action == "s" ? "Ts" : "Tr");
      return run_arm(row->code, "T", action, label, false);
    }
    // No canonical tool for this action.
    emit_tool_call_event(call_, "start", label, SortedJson{{"argsKeys", args_keys_sorted(args_)}});
    announce_tool_done(call_, label, "unsupported action");
    return finalize(label, fmt::format("（unsupported action: {}）", action));
  }

  // Runs a code's arm: its text ends the call, a rewrite waits for step 11.
  std::optional<std::string> run_arm(std::string_view code, std::string_view family, std::string_view operation,
                                     std::string_view code_label, bool second_table) {
    auto arm = code_arm(code);
    if (!arm) return unavailable_tool();
    ArmResult result = (*arm)(ArmCall{call_, code, family, operation, code_label, args_});
    if (auto* text = std::get_if<std::string>(&result)) return std::move(*text);
    pending_ = PendingRewrite{std::move(std::get<Rewrite>(result)), std::string(code_label), !second_table};
    return std::nullopt;
  }

  // ---- step 6 ----
  void load_plan() {
    if (call_.invocation.plan_id == "rag") return;
    // A plan that does not load counts as no plan.
    if (auto loaded = plan_store::plan_store_load_plan(call_.app, call_.invocation.plan_id))
      plan_ = std::move(*loaded);
  }

  // ---- step 7 ----
  std::optional<std::string> no_network_gate() {
    if (!tool_is_disallowed_by_no_network_rule(canonical_)) return std::nullopt;
    if (!plan_or_goal_disallows_network_tools(plan_ ? &*plan_ : nullptr, call_.invocation.goal)) return std::nullopt;
    announce_tool_done(call_, announce_label_, kGateSummary);
    return finalize(call_label_, gate_refusal_text(canonical_));
  }

  // ---- step 8 ----
  std::optional<std::string> second_table() {
    const auto* row = tool_codes::find_second_table_code(canonical_);
    if (!row) return std::nullopt;
    return run_arm(row->code, "", "", row->code, true);
  }

  // ---- steps 9 and 10 ----
  std::optional<std::string> registry_tool() {
    if (!tool_codes::is_builtin_long_name(canonical_)) return std::nullopt;
    auto provider = tool_registry_provider();
    if (!provider.lookup) return std::nullopt;
    auto tool = provider.lookup(canonical_);
    if (!tool) return std::nullopt;
    return invoke(*tool, provider);
  }

  std::optional<std::string> plugin_tool() {
    auto tool = wasm_plugin_registry::lookup(canonical_);
    if (!tool) return std::nullopt;
    return invoke(*tool, tool_registry_provider());
  }

  // The registry route: the tool runs inside its live feed, its two lists are
  // appended to the caller's, and its text is the result. The tool announces
  // and records itself.
  std::string invoke(const tool_runtime_core::Tool& tool, const ToolRegistryProvider& provider) {
    const auto& inv = call_.invocation;
    plugin_live_feed::LiveFeedContext feed{
        plugin_live_feed::make_invocation_id(inv.request_id, canonical_),
        canonical_ == "live_feed_query" ? plugin_live_feed::resolve_feed_path_from_args(args_) : std::nullopt,
        inv.request_id,
        inv.plan_id,
        call_label_,
        inv.role,
        inv.session_id,
        inv.step_index};
    const Json arguments(args_);
    auto body = [&](const tool_runtime_core::ToolInvocationContext& context) {
      return plugin_live_feed::invoke_tool_maybe_wrapped(call_.app, tool, feed, context, arguments);
    };
    tool_runtime_core::ToolOutcome outcome = provider.with_app ? provider.with_app(call_.app, inv, body) : body(inv);
    auto append = [](std::vector<std::string>* to, std::vector<std::string>& from) {
      if (to) to->insert(to->end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
    };
    append(call_.sources, outcome.sources);
    append(call_.images, outcome.images);
    return std::move(outcome.text);
  }

  // ---- step 11 ----
  std::string run_rewrite() {
    PendingRewrite pending = std::move(*pending_);
    if (pending.from_code_route) {
      if (pending.rewrite.name == kUserChoiceName) return emit_user_choice(call_, pending.label, pending.rewrite.args);
      if (auto route = internal_route(pending.rewrite.name)) return (*route)(call_, pending.label, pending.rewrite.args);
    }
    ToolCallContext nested = call_;
    nested.name = std::move(pending.rewrite.name);
    nested.args = std::move(pending.rewrite.args);
    nested.label_override = std::move(pending.label);
    nested.nested = true;
    return run_tool_inner(nested);
  }

  // ---- step 12 ----
  std::optional<std::string> mcp_tool() {
    if (canonical_.size() < 5 || !canonical_.starts_with("mcp__")) return std::nullopt;
    auto route = mcp_route();
    if (!route) return std::nullopt;
    return route(call_, canonical_, args_, call_label_);
  }

  // A built-in name whose arm or route is not installed: it is never offered
  // (tool_can_run), so a call that names it anyway (a text round, an old
  // transcript) fails as a call that did not run.
  std::string unavailable_tool() {
    log::line("run_tool", fmt::format("工具未接入: {}", canonical_));
    announce_tool_done(call_, announce_label_, kUnknownToolSummary);
    return finalize(call_label_, tool_unavailable_text(canonical_));
  }

  // ---- step 13 ----
  std::string unknown_tool() {
    log::line("run_tool", fmt::format("未知工具: {}", canonical_));
    announce_tool_done(call_, announce_label_, kUnknownToolSummary);
    return finalize(call_label_, unknown_tool_text(canonical_));
  }

  std::string finalize(std::string_view label, std::string text) {
    return helpers::finalize_tool_text(call_.app, call_.invocation.plan_id, call_.invocation.step_index, label,
                                       std::move(text));
  }

  const ToolCallContext& call_;
  const std::string canonical_;
  const SortedJson args_;
  const std::string call_label_;
  const std::string announce_label_;
  std::optional<AgentPlanMeta> plan_;
  std::optional<PendingRewrite> pending_;
};

}  // namespace

std::string run_tool(const doc_store::AppHandle& app, std::string_view tool_name, const Json& arguments,
                     const tool_runtime_core::ToolInvocationContext& context, std::vector<std::string>& sources,
                     std::vector<std::string>& images) {
  ToolCallContext call;
  call.app = app;
  call.invocation = context;
  call.name = std::string(tool_name);
  Json plain = arguments;
  strip_json_marks(plain);
  call.args = SortedJson(plain);
  call.sources = &sources;
  call.images = &images;
  return run_tool_inner(call);
}

std::string run_tool_inner(const ToolCallContext& call) {
  try {
    return Dispatch(call).run();
  } catch (const std::exception& e) {
    // Every path ends with a text, even a tool or an arm that throws.
    return fmt::format("工具执行失败: {}", e.what());
  }
}

std::string unknown_tool_text(std::string_view canonical_name) {
  return fmt::format("（工具「{}」不在可用工具列表中。）", canonical_name);
}

std::string tool_unavailable_text(std::string_view tool_name) {
  return fmt::format("（tool {} is not available in this build）", tool_name);
}

std::string truncate_log(std::string_view text, std::size_t limit) {
  std::string out(utf8::prefix_chars(text, limit));
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  if (out.size() < text.size()) out += "...";
  return out;
}

std::vector<std::string> args_keys_sorted(const SortedJson& arguments) {
  std::vector<std::string> keys;
  if (!arguments.is_object()) return keys;
  for (auto it = arguments.begin(); it != arguments.end(); ++it) keys.push_back(it.key());
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

void log_tool_return(std::string_view tool_name, std::string_view text) {
  log::line("tools", fmt::format("返回 name={} len={} preview={}", tool_name, utf8::char_count(text),
                                 truncate_log(text, kReturnPreviewLimit)));
}

void emit_event(const ToolCallContext& call, const std::string& name, const SortedJson& payload) {
  if (!call.app.shell) return;
  try {
    call.app.shell->emit(name, Json(payload));
  } catch (const std::exception&) {
    // The interface misses one notice; the call's result does not depend on it.
  }
}

void emit_tool_call_event(const ToolCallContext& call, std::string_view phase, std::string_view tool_label,
                          SortedJson extra) {
  if (!extra.is_object()) extra = SortedJson::object();
  extra["requestId"] = call.invocation.request_id;
  extra["stepIndex"] = call.invocation.step_index;
  extra["role"] = call.invocation.role ? SortedJson(*call.invocation.role) : SortedJson(nullptr);
  extra["phase"] = std::string(phase);
  extra["tool"] = std::string(tool_label);
  emit_event(call, "agent-tool-call", extra);
}

void announce_tool_done(const ToolCallContext& call, std::string_view tool_label, std::string_view summary) {
  emit_tool_call_event(call, "done", tool_label, SortedJson{{"resultSummary", std::string(summary)}});
}

}  // namespace kyv::agent

namespace kyv::agent::tools::helpers {

std::string finalize_tool_text(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                               std::string_view tool_name, std::string text) {
  return worklog::worklog_tool_call_done(app, plan_id, step_index, tool_name, std::move(text));
}

}  // namespace kyv::agent::tools::helpers
