#include "rag_turn/turn_driver.h"

#include <fmt/format.h>

#include "ai_client/events.h"
#include "channel_archive/display_names.h"
#include "core/log.h"
#include "core/utf8.h"
#include "memory/task_card_section.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "rag_turn/agent_trace.h"
#include "rag_turn/fast_lanes.h"
#include "rag_turn/turn_loop.h"
#include "rag_turn/turn_prompt.h"
#include "rag_turn/turn_hooks.h"
#include "shell_common/cancel_token_store.h"

namespace kyv::vector_store {
namespace {

namespace rte = agent::runtime_events;

std::optional<std::string> binding_role_id_of(const doc_store::AppHandle& app,
                                              const std::optional<std::string>& session_id) {
  if (!session_id) return std::nullopt;
  auto lookup = turn_hooks::slots().channel_binding_by_session_id;
  if (!lookup) return std::nullopt;
  auto binding = lookup(app, *session_id);
  if (!binding || !*binding || !(*binding)->role_id) return std::nullopt;
  const std::string& role = *(*binding)->role_id;
  if (utf8::trim(role).empty()) return std::nullopt;
  return role;
}

std::string debug_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string quoted = "\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Some(" + quoted + "\")";
}

bool external_session(const std::optional<std::string>& session_id) {
  return plan_channel_revision::channel_session_is_external_transport(
      session_id ? std::optional<std::string_view>(*session_id) : std::nullopt);
}

// Steps of the full path before the prompt: the task card, the choice-only
// flag and the phase trace.
Result<void> run_full_path(TurnState& turn) {
  const RagTurnRequest& r = turn.request;
  turn.task_card = system_prompt_builder::build_current_task_card_section(turn.app(), r.current_session_id);
  const auto hooks = turn_hooks::slots();
  if (turn.trace_session_id && external_session(turn.trace_session_id) && turn.task_card &&
      !utf8::trim(turn.task_card->section).empty()) {
    const std::string question = channel_archive::strip_inbound_display_tail(r.question);
    turn.choice_only = hooks.looks_like_choice_only_reply && hooks.looks_like_choice_only_reply(question);
  }
  if (r.emit_ui_events) {
    emit_agent_trace(turn.app(), turn.request_id(), "phase", "分析问题并准备工具",
                     "本轮普通文本默认视为内部过程，真正回复需通过交互工具投递。", "start");
  }
  // Released before the stream preview and the guards: the profile subject
  // registration lives in the prompt.
  KYV_TRY(TurnPrompt prompt, build_turn_prompt(turn));
  auto outcome = run_model_loop(turn, prompt);
  record_prompt_assembly_trace(turn.app(), prompt.layers);
  return outcome;
}

}  // namespace

bool turn_cancel_pending(const doc_store::AppHandle& app, std::string_view request_id) {
  if (!app.states) return false;
  auto store = app.states->get<CancelTokenStore>();
  return store && store->cancel_pending(std::string(request_id));
}

Result<void> rag_throw_if_user_cancelled(const doc_store::AppHandle& app, std::string_view request_id,
                                         rte::OptionalText trace_session_id, bool emit_ui_events,
                                         rte::RagRuntimeTraceGuard* guard) {
  if (!turn_cancel_pending(app, request_id)) return ok();
  if (emit_ui_events) ai_client::emit_rag_answer_cancelled(app, request_id);
  if (guard) {
    guard->run_cancelled("user_cancelled");
  } else {
    rte::append_rag_run_cancelled(app, trace_session_id, request_id, "user_cancelled");
  }
  return fail(std::string(kTurnCancelledText));
}

std::string resolve_effective_role_id(bool collaboration_active, const std::optional<std::string>& current_role,
                                      const std::optional<std::string>& binding_role_id,
                                      const RagCollaborationAdmission& admission) {
  std::string role;
  if (collaboration_active) {
    role = "assistant";
  } else {
    const std::optional<std::string>& explicit_role = current_role ? current_role : binding_role_id;
    if (!explicit_role || *explicit_role == "assistant") {
      role = admission.admitted_role_ids.size() == 1 ? admission.admitted_role_ids.front() : "assistant";
    } else {
      role = *explicit_role;
    }
  }
  if (role == "distiller" || role == "memory") {
    log::raw("[rag_ask_unified] distiller/memory 未实现，fallback → assistant");
    role = "assistant";
  }
  return role;
}

const ManagedStates& turn_managed_states(const doc_store::AppHandle& app) {
  static const ManagedStates none;
  return app.states ? *app.states : none;
}

Result<void> rag_ask_unified_impl(RagTurnRequest request) {
  const doc_store::AppHandle app = request.app;
  const std::string request_id = request.request_id;
  TurnState turn{request, apply_turn_defaults(request)};

  // The guards are released in the reverse order of their creation: stream
  // preview, run trace, cancellation, run preferences; the request (and its
  // reference to the reply slot) goes last.
  rag_session_prefs::RagRunPrefsGuard prefs_guard(request_id, turn.defaults.answer_mode, turn.defaults.show_citations);
  RagRequestCancelGuard cancel_guard(turn_managed_states(app), request_id);
  if (auto reset = turn_hooks::slots().reset_rag_delegation_budget) reset(request_id);

  turn.binding_role_id = binding_role_id_of(app, request.current_session_id);
  turn.admission = admit_rag_collaboration_roles(app, request.collaboration_intent);
  turn.collaboration_active = collaboration_is_active(turn.admission);
  turn.collaboration_started = collaboration_is_started(turn.admission);
  turn.trace_session_id = trimmed_session_id(request.current_session_id);
  turn.desktop_session = request.emit_ui_events && turn.trace_session_id && !external_session(turn.trace_session_id);
  turn.effective_role_id = resolve_effective_role_id(turn.collaboration_active, request.current_role,
                                                     turn.binding_role_id, turn.admission);
  log::raw(fmt::format("[rag_ask_unified] current_role={} effective_role_id={}", debug_text(request.current_role),
                       turn.effective_role_id));

  rte::RagRuntimeTraceGuard trace(app, request_id, turn.trace_session_id);
  turn.trace = &trace;
  rte::append_rag_run_started(app, request_id, turn.trace_session(), turn.effective_role_id);
  if (turn.collaboration_started) {
    rte::append_rag_collaboration_started(app, request_id, turn.trace_session(), turn.admission.requested_role_ids,
                                          turn.admission.admitted_role_ids, turn.admission.rejected_role_ids);
  }

  std::optional<rag_stream_preview::RagStreamPreviewGuard> preview;
  if (turn.trace_session_id &&
      (request.reply_slot || (turn.desktop_session && turn.effective_role_id == "assistant"))) {
    preview.emplace(request_id, *turn.trace_session_id);
  }

  turn.continue_request = continue_request_applies(turn);
  if (greeting_fast_lane_applies(turn)) return run_greeting_fast_lane(turn);
  if (turn.continue_request) return run_continuation(turn);
  return run_full_path(turn);
}

}  // namespace kyv::vector_store
