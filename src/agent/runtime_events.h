// The run-event log of plan steps and chat requests:
// "agent-run-events.jsonl", one numbered JSON line per event (see
// numbered_jsonl.h for the line format and numbering).
//
// A plan step logs into "<step folder>/artifacts/". Writers never fail the
// work they record: they print "[agent_runtime_events] …" lines instead.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::runtime_events {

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

}  // namespace kyv::agent::runtime_events
