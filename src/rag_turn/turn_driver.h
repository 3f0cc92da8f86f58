// One assistant turn from the question to its end: set-up and release of the
// per-request state, role resolution, the cancellation check, and the choice
// between the greeting fast lane, the continuation of the last answer and
// the full path.
//
// The turn is blocking code; callers run it on a task-pool thread. It ends
// with success or an error text; "cancelled" means the user cancelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/runtime_events.h"
#include "core/result.h"
#include "memory/task_card_section.h"
#include "rag_turn/collaboration.h"
#include "rag_turn/turn_request.h"

namespace kyv::vector_store {

inline constexpr std::string_view kTurnCancelledText = "cancelled";

// What the driver derives at the start and keeps for the whole turn.
struct TurnState {
  const RagTurnRequest& request;
  TurnDefaults defaults;
  std::optional<std::string> binding_role_id;
  RagCollaborationAdmission admission;
  bool collaboration_active = false;
  bool collaboration_started = false;
  bool desktop_session = false;
  std::string effective_role_id;
  std::optional<std::string> trace_session_id;
  bool continue_request = false;
  std::optional<system_prompt_builder::CurrentTaskCard> task_card;
  bool choice_only = false;
  // Left by the coordination of an active collaboration.
  std::optional<std::string> plan_reason;
  std::vector<RagCollaborationTaskBrief> plan_tasks;
  agent::runtime_events::RagRuntimeTraceGuard* trace = nullptr;

  const doc_store::AppHandle& app() const { return request.app; }
  const std::string& request_id() const { return request.request_id; }
  agent::runtime_events::OptionalText trace_session() const {
    return trace_session_id ? agent::runtime_events::OptionalText(*trace_session_id) : std::nullopt;
  }
};

Result<void> rag_ask_unified_impl(RagTurnRequest request);

// The application's managed states; without any, an empty set, so that the
// request's cancel guard has nothing to mark.
const ManagedStates& turn_managed_states(const doc_store::AppHandle& app);

// Passes unless a cancel is pending for the request; then (with
// `emit_ui_events`) emits "rag-answer-cancelled", records the run cancelled
// ("user_cancelled", through the guard when there is one) and fails with
// "cancelled".
Result<void> rag_throw_if_user_cancelled(const doc_store::AppHandle& app, std::string_view request_id,
                                         agent::runtime_events::OptionalText trace_session_id, bool emit_ui_events,
                                         agent::runtime_events::RagRuntimeTraceGuard* guard);

// True when a cancel is pending for the request in the application's store.
bool turn_cancel_pending(const doc_store::AppHandle& app, std::string_view request_id);

// The role that answers: "assistant" while collaboration is active; else the
// explicit role (`current_role`, else the binding's); without one, or when it
// is "assistant", the single admitted role or "assistant"; "distiller" and
// "memory" fall back to "assistant" (with a log line).
std::string resolve_effective_role_id(bool collaboration_active, const std::optional<std::string>& current_role,
                                      const std::optional<std::string>& binding_role_id,
                                      const RagCollaborationAdmission& admission);

}  // namespace kyv::vector_store
