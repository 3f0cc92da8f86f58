// The run-event log of plan steps and chat requests:
// "agent-run-events.jsonl", one numbered JSON line per event (see
// numbered_jsonl.h for the line format and numbering).
//
// A plan step logs into "<step folder>/artifacts/". Writers never fail the
// work they record: they print "[agent_runtime_events] …" lines instead.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::runtime_events {

using doc_store::AppHandle;
using OptionalText = std::optional<std::string_view>;

inline constexpr std::string_view kRunEventsFileName = "agent-run-events.jsonl";
inline constexpr std::string_view kArtifactsDirName = "artifacts";

enum class AgentRunState { Created, Running, Checkpointed, WaitingExternal, WaitingHuman, Completed, Failed, Cancelled };
KYV_ENUM(AgentRunState, {AgentRunState::Created, "created"}, {AgentRunState::Running, "running"},
         {AgentRunState::Checkpointed, "checkpointed"}, {AgentRunState::WaitingExternal, "waiting_external"},
         {AgentRunState::WaitingHuman, "waiting_human"}, {AgentRunState::Completed, "completed"},
         {AgentRunState::Failed, "failed"}, {AgentRunState::Cancelled, "cancelled"});

// Appends one event line {schemaVersion "1", ts, seq, runId, event, payload
// members} to "<folder>/agent-run-events.jsonl", creating the folder.
Result<void> append_event_in_dir(const std::filesystem::path& folder, std::string_view run_id, std::string_view event,
                                 const Json& payload);

// Appends to a plan step's log; a step folder that cannot be named writes and
// prints nothing; an append error is printed.
void append_event(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                  std::string_view run_id, std::string_view event, const Json& payload);

// A folder name from an identifier: trimmed, [A-Za-z0-9._-] kept, every
// other character "_", at most 96 characters; the fallback when nothing but
// "_" is left, or for "." and "..".
std::string safe_segment(std::string_view raw, std::string_view fallback);

// The first `max_chars` characters, plus "…" when something was cut.
std::string truncate_for_event(std::string_view text, std::size_t max_chars);

// "plan:{plan id}:step:{step index}:request:{request id}".
std::string plan_step_run_id(std::string_view plan_id, std::uint32_t step_index, std::string_view request_id);

void append_tool_call_requested(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, Json args_shape);

void append_tool_policy_decided(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, std::string_view policy, std::string_view decision,
                                std::optional<std::string_view> reason);

void append_tool_call_completed(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, std::string_view status, std::uint64_t result_chars);

// ---- plan steps above; assistant requests (recorded through the hook slot until their files land) ----

// ---- assistant requests -----------------------------------------------------

// Run states of a request's checkpoint, in their numeric order.
enum class RagRunState { Created, Running, Checkpointed, WaitingExternal, WaitingHuman, Completed, Failed, Cancelled };
std::string_view run_state_name(RagRunState state);

void append_rag_run_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                            std::string_view role_id);
void append_rag_collaboration_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                      const std::vector<std::string>& requested,
                                      const std::vector<std::string>& admitted,
                                      const std::vector<std::string>& rejected);
void append_rag_coordination_decided(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view mode, std::string_view reason, bool forced,
                                     std::uint64_t task_count);
void append_rag_prompt_built(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                             std::string_view role_id, const std::vector<std::string>& tool_names);
void write_rag_checkpoint(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                          RagRunState state);
void append_rag_checkpoint_saved(const AppHandle& app, std::string_view request_id, OptionalText session_id);
void append_rag_tool_call_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name, Json args_shape);
void append_rag_tool_policy_decided(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view policy, std::string_view decision, OptionalText reason);
void append_rag_tool_call_completed(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view status, std::uint64_t result_chars);
void append_rag_human_review_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                       std::string_view review_kind);
void append_rag_human_review_resolved(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                      std::string_view outcome);
void append_rag_plan_promoted(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                              OptionalText plan_id);
// Terminal records.
void append_rag_run_completed(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view summary);
void append_rag_run_cancelled(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view reason);
void append_rag_run_failed(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                           std::string_view error_code, std::string_view message);

inline constexpr std::string_view kExitedWithoutTerminalCode = "rag_request_exited_without_terminal_event";
inline constexpr std::string_view kExitedWithoutTerminalMessage =
    "RAG request exited before a terminal runtime event was recorded";

// The run trace of one assistant turn or resumed run. Dropping it without the
// terminal flag records "run_failed" (the run ended without a terminal event).
class RagRuntimeTraceGuard {
 public:
  RagRuntimeTraceGuard(const AppHandle& app, std::string request_id, std::optional<std::string> session_id);
  ~RagRuntimeTraceGuard();
  RagRuntimeTraceGuard(const RagRuntimeTraceGuard&) = delete;
  RagRuntimeTraceGuard& operator=(const RagRuntimeTraceGuard&) = delete;

  void mark_terminal() { terminal_ = true; }
  bool terminal() const { return terminal_; }

  // Terminal records made through the guard set its flag.
  void run_completed(std::string_view summary);
  void run_cancelled(std::string_view reason);
  void human_review_requested(std::string_view review_kind);

 private:
  OptionalText session() const;

  AppHandle app_;
  std::string request_id_;
  std::optional<std::string> session_id_;
  bool terminal_ = false;
};

// ---- hook slots ---------------------------------------------------------------

// (app, event name, its fields) of an assistant request's record. The name is
// the writer's own ("run_started", "checkpoint", "run_failed", ...); the
// fields carry "requestId", "sessionId" (null when absent) and the writer's
// values under camelCase names.
using RagEventHook = std::function<void(const AppHandle&, std::string_view name, const Json& fields)>;

struct Slots {
  RagEventHook rag_event;
};

void set_slots(Slots slots);
Slots slots();

}  // namespace kyv::agent::runtime_events
