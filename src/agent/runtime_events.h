// Run traces: the event log "agent-run-events.jsonl" and the checkpoint
// "agent-run-checkpoint.json" of every plan step and every assistant request
// (chat request).
//
//   plan step:     <step folder>/artifacts/                 run id "plan:{plan}:step:{n}:request:{request}"
//   chat request:  <app data>/runtime-runs/rag-chat/<session segment>/<request segment>/
//                  run id "rag:{request}"; delegated child runs below "children/<child segment>/"
//
// Lines are numbered JSON objects with keys in byte order (numbered_jsonl.h).
// Writers never fail the work they record: they return nothing and print
// "[agent_runtime_events] …" lines. A folder that cannot be named (bad plan
// id, no app data folder) writes and prints nothing. Checkpoints are written
// whole through a temporary file.
//
// Chat requests also keep a latency clock per request id: "latency_marker"
// events carry the milliseconds since "run_started", each stage once. A run's
// end (completed, cancelled, or the guard's drop without a terminal event)
// ends the request's side state: pending reply media, delegation budget and
// latency clock, in that order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::runtime_events {

using doc_store::AppHandle;
using OptionalText = std::optional<std::string_view>;

inline constexpr std::string_view kRunEventsFileName = "agent-run-events.jsonl";
inline constexpr std::string_view kCheckpointFileName = "agent-run-checkpoint.json";
inline constexpr std::string_view kArtifactsDirName = "artifacts";
inline constexpr std::size_t kEventTextMaxChars = 240;

enum class AgentRunState { Created, Running, Checkpointed, WaitingExternal, WaitingHuman, Completed, Failed, Cancelled };
KYV_ENUM(AgentRunState, {AgentRunState::Created, "created"}, {AgentRunState::Running, "running"},
         {AgentRunState::Checkpointed, "checkpointed"}, {AgentRunState::WaitingExternal, "waiting_external"},
         {AgentRunState::WaitingHuman, "waiting_human"}, {AgentRunState::Completed, "completed"},
         {AgentRunState::Failed, "failed"}, {AgentRunState::Cancelled, "cancelled"});
using RagRunState = AgentRunState;
std::string_view run_state_name(AgentRunState state);

// Where a run's files lie, relative to its folder; absent ones are left out.
struct RuntimeArtifactRefs {
  std::optional<std::string> promptProvenanceRef;
  std::optional<std::string> worklogRef;
  std::optional<std::string> outputRef;
  std::optional<std::string> metaRef;
  std::optional<std::string> checkpointRef;
};
KYV_RECORD(RuntimeArtifactRefs, KYV_FIELD(promptProvenanceRef, "promptProvenanceRef").omit_if_none(),
           KYV_FIELD(worklogRef, "worklogRef").omit_if_none(), KYV_FIELD(outputRef, "outputRef").omit_if_none(),
           KYV_FIELD(metaRef, "metaRef").omit_if_none(), KYV_FIELD(checkpointRef, "checkpointRef").omit_if_none());

struct RuntimeCheckpoint {
  std::string schemaVersion = "1";
  std::string runId;
  std::string kind;
  SortedJson scope;
  AgentRunState state = AgentRunState::Checkpointed;
  RuntimeArtifactRefs artifactRefs;
  std::optional<std::string> messageCursor;
  std::optional<std::string> toolCallCursor;
};
KYV_RECORD(RuntimeCheckpoint, KYV_FIELD(schemaVersion, "schemaVersion"), KYV_FIELD(runId, "runId"),
           KYV_FIELD(kind, "kind"), KYV_FIELD(scope, "scope"), KYV_FIELD(state, "state"),
           KYV_FIELD(artifactRefs, "artifactRefs"), KYV_FIELD(messageCursor, "messageCursor").omit_if_none(),
           KYV_FIELD(toolCallCursor, "toolCallCursor").omit_if_none());

// The pretty text of a checkpoint (declared key order, no final line break).
std::string checkpoint_text(const RuntimeCheckpoint& checkpoint);

// ---- the log itself ---------------------------------------------------------------

// Appends one event line {schemaVersion "1", ts, seq, runId, event, payload
// members} to "<folder>/agent-run-events.jsonl", creating the folder.
Result<void> append_event_in_dir(const std::filesystem::path& folder, std::string_view run_id, std::string_view event,
                                 const Json& payload);

// Appends to a plan step's log; an append error is printed.
void append_event(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index, std::string_view run_id,
                  std::string_view event, const Json& payload);

// A folder name from an identifier: trimmed, [A-Za-z0-9._-] kept, every
// other character "_", at most 96 characters; the fallback when nothing but
// "_" is left, or for "." and "..".
std::string safe_segment(std::string_view raw, std::string_view fallback);

// The first `max_chars` characters, plus "…" when something was cut.
std::string truncate_for_event(std::string_view text, std::size_t max_chars);

// ---- plan steps ---------------------------------------------------------------------

// "plan:{plan id}:step:{step index}:request:{request id}".
std::string plan_step_run_id(std::string_view plan_id, std::uint32_t step_index, std::string_view request_id);

// Writes "run_started" and returns the run id (also when nothing was written).
std::string append_run_started(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                               std::uint32_t step_index, std::string_view role_id,
                               const std::vector<std::string>& tool_ids);
void append_prompt_built(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                         std::string_view run_id, OptionalText prompt_provenance_ref, std::string_view role_id,
                         const std::vector<std::string>& tool_ids, OptionalText error);
void write_checkpoint(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                      std::string_view run_id, AgentRunState state, RuntimeArtifactRefs refs);
void append_checkpoint_saved(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                             std::string_view run_id, const RuntimeArtifactRefs& refs);
void append_run_completed(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                          std::string_view run_id, std::string_view summary);
void append_run_failed(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                       std::string_view run_id, std::string_view error);

void append_tool_call_requested(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                                std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                                Json args_shape);
void append_tool_policy_decided(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                                std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                                std::string_view policy, std::string_view decision, OptionalText reason);
void append_tool_call_completed(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                                std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                                std::string_view status, std::uint64_t result_chars);

// ---- chat requests: folder, lifecycle, tools ------------------------------------------

inline constexpr std::string_view kExitedWithoutTerminalCode = "rag_request_exited_without_terminal_event";
inline constexpr std::string_view kExitedWithoutTerminalMessage =
    "RAG request exited before a terminal runtime event was recorded";

Result<std::filesystem::path> rag_run_dir(const AppHandle& app, OptionalText session_id, std::string_view request_id);
void append_rag_event(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                      std::string_view kind, const Json& fields);

// Starts the request's latency clock, then writes "run_started".
void append_rag_run_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                            OptionalText role_id);
void append_rag_prompt_built(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                             std::string_view role_id, const std::vector<std::string>& tool_ids);
void write_rag_checkpoint(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                          AgentRunState state);
void append_rag_checkpoint_saved(const AppHandle& app, std::string_view request_id, OptionalText session_id);
// "collaboration_completed" when a collaboration started and none completed
// yet, the "completed" marker, "run_completed", then the side state ends.
void append_rag_run_completed(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view summary);
void append_rag_run_cancelled(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view reason);
// "run_failed" with the fixed code and message, then the side state ends.
void append_rag_run_failed(const AppHandle& app, std::string_view request_id, OptionalText session_id);

void append_rag_tool_call_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name, Json args_shape);
void append_rag_tool_policy_decided(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view policy, std::string_view decision, OptionalText reason);
void append_rag_tool_call_completed(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view status, std::uint64_t result_chars);

// ---- chat requests: latency clock ------------------------------------------------------

void append_rag_latency_marker(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                               std::string_view stage, const Json& detail);
// The same with the session id stored at "run_started"; nothing for a request
// without a clock (any model call that is not a chat request).
void append_rag_latency_marker_for_request(const AppHandle& app, std::string_view request_id, std::string_view stage,
                                           const Json& detail);
void clear_rag_latency(std::string_view request_id);

// Installs the latency markers as the chat client's marker hook.
void install_latency_marker_hook();

// ---- chat requests: coordination ------------------------------------------------------

inline constexpr std::uint32_t kCollaborationMaxDelegations = 6;
inline constexpr std::uint32_t kCollaborationMaxDepth = 2;
inline constexpr std::uint32_t kCollaborationMaxRepairRounds = 2;

void append_rag_delegation_requested(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view delegation_id, std::string_view source_role_id,
                                     std::string_view target_role_id, std::uint64_t goal_chars, std::uint32_t depth);
void append_rag_delegation_decided(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                   std::string_view delegation_id, std::string_view target_role_id,
                                   std::string_view decision, std::string_view reason);
// "delegation_started" to the request, then the child's "run_started".
void append_rag_delegation_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                   std::string_view delegation_id, std::string_view child_run_id,
                                   std::string_view target_role_id);
// "delegation_completed" to the request, then the child's terminal event
// ("cancelled" → run_cancelled, "failed" → run_failed, else run_completed).
void append_rag_delegation_completed(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view delegation_id, std::string_view child_run_id,
                                     std::string_view target_role_id, std::string_view status,
                                     std::uint64_t result_chars);
void append_rag_child_event(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                            std::string_view child_run_id, std::string_view kind, const Json& fields);
void append_rag_collaboration_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                      const std::vector<std::string>& requested,
                                      const std::vector<std::string>& admitted,
                                      const std::vector<std::string>& rejected);
void append_rag_coordination_decided(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view mode, std::string_view reason, bool forced,
                                     std::uint64_t task_count);
void append_rag_plan_promoted(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                              OptionalText plan_id);
void append_rag_human_review_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                       std::string_view review_kind);
void append_rag_human_review_resolved(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                      std::string_view outcome);

// The run trace of one assistant turn or resumed run. Dropping it without the
// terminal flag writes "run_failed" (the run ended without a terminal event)
// and ends the request's side state.
class RagRuntimeTraceGuard {
 public:
  RagRuntimeTraceGuard(const AppHandle& app, std::string request_id, std::optional<std::string> session_id);
  ~RagRuntimeTraceGuard();
  RagRuntimeTraceGuard(const RagRuntimeTraceGuard&) = delete;
  RagRuntimeTraceGuard& operator=(const RagRuntimeTraceGuard&) = delete;

  void mark_terminal() { terminal_ = true; }
  bool terminal() const { return terminal_; }

  // Records made through the guard set its flag.
  void run_completed(std::string_view summary);
  void run_cancelled(std::string_view reason);
  // The pause for the user's choice ("human_review_requested", after the
  // caller's "waiting_human" checkpoint); the side state stays for the resume.
  void human_review_requested(std::string_view review_kind);

 private:
  OptionalText session() const;

  AppHandle app_;
  std::string request_id_;
  std::optional<std::string> session_id_;
  bool terminal_ = false;
};

// ---- side state of other subsystems ---------------------------------------------------

// Ended with a chat request. Empty slots do nothing; the statistics of an
// empty slot are (0, 0).
struct SideStateSlots {
  std::function<void(std::string_view request_id)> clear_pending_media;
  std::function<void(std::string_view request_id)> clear_delegation_budget;
  // (delegations consumed, repair rounds)
  std::function<std::pair<std::uint32_t, std::uint32_t>(std::string_view request_id)> delegation_budget_stats;
};
void update_side_state_slots(const std::function<void(SideStateSlots&)>& edit);

}  // namespace kyv::agent::runtime_events

namespace kyv::agent {
// The request's delegation budget: (delegations consumed, repair rounds).
std::pair<std::uint32_t, std::uint32_t> rag_delegation_budget_stats(std::string_view request_id);
void clear_rag_delegation_budget(std::string_view request_id);
}  // namespace kyv::agent
