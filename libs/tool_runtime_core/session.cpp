#include "tool_runtime_core/session.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"

namespace kyv::tool_runtime_core {

namespace {

constexpr std::string_view kInvalidArgumentsPrefix = "（invalid arguments";  // 20 bytes
constexpr std::uint64_t kSpacesEstimateCap = 8192;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint32_t saturating_increment(std::uint32_t v) {
  return v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
}

// Half away from zero; negative and NaN give 0, beyond the range the maximum.
std::uint64_t round_to_u64(double v) {
  const double r = std::round(v);
  if (!(r > 0.0)) return 0;
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::uint64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

std::string_view ToolRunScope::label() const {
  struct Label {
    std::string_view operator()(const PlanStep&) const { return "plan_step"; }
    std::string_view operator()(const Request& r) const { return r.kind; }
    std::string_view operator()(const DelegatedStep&) const { return "delegate"; }
    std::string_view operator()(const Untraced&) const { return "test"; }
  };
  return std::visit(Label{}, value);
}

std::string_view outcome_status_text(OutcomeStatus status) {
  switch (status) {
    case OutcomeStatus::Ok:
      return "ok";
    case OutcomeStatus::Duplicate:
      return "duplicate";
    case OutcomeStatus::Compressed:
      return "compressed";
  }
  return "ok";
}

std::string duplicate_consecutive_tool_hint(std::string_view tool_name) {
  return fmt::format(
      "（禁止再次调用工具 `{}` 且使用与上一次完全相同的参数；若中间已调用过其它工具，则可以再次使用本工具与本参数。"
      "请勿用相同调用空占轮次，请改用其它工具、不同参数或直接输出结论。）",
      tool_name);
}

ToolSession::ToolSession(ToolRunScope scope_in, std::uint32_t max_turns_in)
    : scope(std::move(scope_in)),
      estimator(std::make_unique<DefaultEstimator>()),
      args_brief_builder(std::make_unique<PassthroughArgsBriefBuilder>()),
      max_turns(max_turns_in) {}

ToolSession ToolSession::for_rag(std::string_view request_id, std::string_view kind, std::uint32_t max_turns) {
  return ToolSession(ToolRunScope{ToolRunScope::Request{std::string(request_id), std::string(kind)}}, max_turns);
}

ToolSession ToolSession::for_delegate(std::string_view parent_request_id, std::string_view delegate_role,
                                      std::string_view plan_id, std::uint32_t step_index, std::uint32_t max_turns) {
  return ToolSession(ToolRunScope{ToolRunScope::DelegatedStep{std::string(parent_request_id), std::string(delegate_role),
                                                              std::string(plan_id), step_index}},
                     max_turns);
}

ToolSession ToolSession::for_test() { return ToolSession(ToolRunScope{ToolRunScope::Untraced{}}, 8); }

void ToolSession::begin_round() {
  turns = saturating_increment(turns);
  call_seq = 0;
}

Precheck ToolSession::precheck(const ai_client::ApiToolCall& call) {
  return precheck_raw(call.function.name, call.function.arguments);
}

Precheck ToolSession::precheck_raw(std::string_view name, std::string_view arguments) {
  Precheck p;
  p.key = fmt::format("{}::{}", name, utf8::trim(arguments));
  p.tool = std::string(name);
  p.is_duplicate = last_call_key && *last_call_key == p.key;
  auto parsed = parse_json_sorted(arguments);
  p.args_brief = args_brief_builder->build(name, parsed ? *parsed : SortedJson::object());
  last_call_key = p.key;
  call_seq = saturating_increment(call_seq);
  p.started_at = std::chrono::steady_clock::now();
  p.turn = turns;
  p.seq = call_seq;
  return p;
}

ToolCallRecord ToolSession::finish_record(Precheck&& precheck, OutcomeStatus status, std::uint64_t result_chars,
                                          std::uint64_t result_tokens,
                                          std::optional<std::uint64_t> compressed_tokens) {
  ToolCallRecord record;
  record.compressed_tokens = compressed_tokens;
  record.tool = std::move(precheck.tool);
  record.args_brief = std::move(precheck.args_brief);
  record.result_chars = result_chars;
  record.result_tokens = result_tokens;
  record.elapsed_ms = elapsed_ms_since(precheck.started_at);
  record.turn = precheck.turn;
  record.seq = precheck.seq;
  record.status = status;
  result_tokens_total = saturating_add(result_tokens_total, result_tokens);
  records.push_back(record);
  return record;
}

std::pair<std::string, ToolCallRecord> ToolSession::record_blocked_duplicate(Precheck precheck) {
  std::string hint = duplicate_consecutive_tool_hint(precheck.tool);
  const std::uint64_t chars = utf8::char_count(hint);
  const std::uint64_t tokens = estimator->measure_text(hint);
  ToolCallRecord record = finish_record(std::move(precheck), OutcomeStatus::Duplicate, chars, tokens, std::nullopt);
  return {std::move(hint), std::move(record)};
}

ToolCallRecord ToolSession::record_ok(Precheck precheck, std::string_view text,
                                      std::optional<std::uint64_t> full_chars) {
  const std::uint64_t shown = utf8::char_count(text);
  const std::uint64_t t = estimator->measure_text(text);
  ToolCallRecord record;
  if (!full_chars || *full_chars == 0) {
    record = finish_record(std::move(precheck), OutcomeStatus::Ok, shown, t, std::nullopt);
  } else if (const std::uint64_t n = *full_chars; n > shown && shown > 0) {
    // The full result is assumed as dense as the part shown.
    const std::uint64_t scaled =
        round_to_u64(static_cast<double>(t) * static_cast<double>(n) / static_cast<double>(shown));
    record = finish_record(std::move(precheck), OutcomeStatus::Compressed, n, std::max(t, scaled), t);
  } else {
    const std::string spaces(static_cast<std::size_t>(std::min(n, kSpacesEstimateCap)), ' ');
    record = finish_record(std::move(precheck), OutcomeStatus::Compressed, n, estimator->measure_text(spaces), t);
  }
  if (text.size() >= kInvalidArgumentsPrefix.size() && text.substr(0, kInvalidArgumentsPrefix.size()) == kInvalidArgumentsPrefix) {
    last_call_key.reset();
  }
  return record;
}

void ToolSession::record_input_tokens(std::uint64_t estimated, std::optional<std::uint32_t> reported) {
  last_input_tokens = reported ? std::max<std::uint64_t>(estimated, *reported) : estimated;
}

void ToolSession::log_session_end() const {
  log::linef("tool_runtime", "session_end kind={} turns={} records={} last_input_tokens={} result_tokens_total={}",
             scope.label(), turns, records.size(), last_input_tokens, result_tokens_total);
}

}  // namespace kyv::tool_runtime_core
