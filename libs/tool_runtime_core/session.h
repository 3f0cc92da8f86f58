// The tool bookkeeping of one agent run.
//
// A session tells which run its calls belong to, blocks an exact repeat of
// the immediately preceding call, records every answered call with its size
// in characters and tokens, and keeps the token totals that the post-round
// advisory reads. It is owned by one run and used from one task: prechecks
// and recordings happen before and after a round's concurrent tool
// executions, never during them, so nothing here is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "tool_runtime_core/api_tool_call.h"
#include "tool_runtime_core/args_brief.h"
#include "tool_runtime_core/token_meter.h"

namespace kyv::tool_runtime_core {

// Where a session's calls run; the worklog and trace sinks receive it.
struct ToolRunScope {
  struct PlanStep {
    std::string plan_id;
    std::uint32_t step_index = 0;
  };
  struct Request {
    std::string request_id;
    // Chosen by the caller, e.g. "rag_ask_unified".
    std::string kind;
  };
  struct DelegatedStep {
    std::string parent_request_id;
    std::string delegate_role;
    std::string plan_id;
    std::uint32_t step_index = 0;
  };
  struct Untraced {};

  std::variant<PlanStep, Request, DelegatedStep, Untraced> value;

  // "plan_step", the request's kind, "delegate" or "test".
  std::string_view label() const;
};

// One call, prechecked against the session.
struct Precheck {
  std::string key;  // "{name}::{trimmed argument text}"
  std::string tool;
  std::chrono::steady_clock::time_point started_at;
  SortedJson args_brief;
  std::uint32_t turn = 0;
  std::uint32_t seq = 0;  // 1 for the first call of a round
  bool is_duplicate = false;
};

enum class OutcomeStatus { Ok, Duplicate, Compressed };

// "ok", "duplicate", "compressed".
std::string_view outcome_status_text(OutcomeStatus status);

// One answered call.
struct ToolCallRecord {
  // Tokens of the text actually returned when the round shortened the result.
  std::optional<std::uint64_t> compressed_tokens;
  std::string tool;
  SortedJson args_brief;
  std::uint64_t result_chars = 0;   // of the full result, in characters
  std::uint64_t result_tokens = 0;  // estimated, of the full result
  std::uint64_t elapsed_ms = 0;
  std::uint32_t turn = 0;
  std::uint32_t seq = 0;
  OutcomeStatus status = OutcomeStatus::Ok;
};

// The hint a call gets instead of running when it repeats the previous one.
std::string duplicate_consecutive_tool_hint(std::string_view tool_name);

class ToolSession {
 public:
  ToolSession(ToolRunScope scope, std::uint32_t max_turns);

  static ToolSession for_rag(std::string_view request_id, std::string_view kind, std::uint32_t max_turns);
  static ToolSession for_delegate(std::string_view parent_request_id, std::string_view delegate_role,
                                  std::string_view plan_id, std::uint32_t step_index, std::uint32_t max_turns);
  // Untraced, 8 rounds.
  static ToolSession for_test();

  ToolSession(ToolSession&&) = default;
  ToolSession& operator=(ToolSession&&) = default;
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // Starts a round of tool calls: one more turn (saturating), call_seq 0.
  void begin_round();

  Precheck precheck(const ai_client::ApiToolCall& call);
  // Always succeeds. The key replaces `last_call_key` also for a duplicate.
  Precheck precheck_raw(std::string_view name, std::string_view arguments);

  // The duplicate hint and the record of a blocked repeat.
  std::pair<std::string, ToolCallRecord> record_blocked_duplicate(Precheck precheck);

  // Records a result as it goes to the model. `full_chars` is the length the
  // result had before the round shortened it, when it did. A text starting
  // "（invalid arguments" clears `last_call_key`, so the corrected retry of a
  // rejected call is never taken for a repeat.
  ToolCallRecord record_ok(Precheck precheck, std::string_view text, std::optional<std::uint64_t> full_chars);

  // The larger of the estimate and the usage the endpoint reported, if any.
  void record_input_tokens(std::uint64_t estimated, std::optional<std::uint32_t> reported);

  // "[tool_runtime] session_end kind=… turns=… records=… last_input_tokens=…
  // result_tokens_total=…" on standard error.
  void log_session_end() const;

  std::vector<ToolCallRecord> records;
  std::optional<std::string> last_call_key;
  ToolRunScope scope;
  std::unique_ptr<TokenEstimator> estimator;
  std::unique_ptr<ArgsBriefBuilder> args_brief_builder;
  std::uint64_t last_input_tokens = 0;
  std::uint64_t result_tokens_total = 0;  // saturating
  std::uint32_t turns = 0;                // saturating
  std::uint32_t max_turns = 0;
  std::uint32_t call_seq = 0;             // saturating

 private:
  ToolCallRecord finish_record(Precheck&& precheck, OutcomeStatus status, std::uint64_t result_chars,
                               std::uint64_t result_tokens, std::optional<std::uint64_t> compressed_tokens);
};

}  // namespace kyv::tool_runtime_core
