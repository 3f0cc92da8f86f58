#include "rag_turn/turn_loop.h"

#include <fmt/format.h>

#include "agent/runtime_events.h"
#include "agent/tool_executor.h"
#include "ai_client/chat.h"
#include "ai_client/deltas.h"
#include "ai_client/events.h"
#include "ai_client/hooks.h"
#include "ai_client/make_tool.h"
#include "ai_client/request.h"
#include "ai_client/sanitize.h"
#include "ai_client/token_estimate.h"
#include "ai_client/tool_rounds.h"
#include "ai_config/limits.h"
#include "channel_sender_context/channel_sender_context.h"
#include "core/decode.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/shell.h"
#include "rag_host_delivery/rag_host_delivery.h"
#include "rag_outbound_log/rag_outbound_log.h"
#include "rag_turn/agent_trace.h"
#include "rag_turn/collaboration.h"
#include "rag_turn/dispatch.h"
#include "rag_turn/form_plan.h"
#include "rag_turn/pending_choice.h"
#include "rag_turn/turn_driver.h"
#include "rag_turn/turn_hooks.h"
#include "rag_turn/turn_prompt.h"
#include "role_config/eligibility.h"
#include "tool_call_parser/tool_call_parser.h"
#include "tool_runtime/adapters.h"
#include "tool_runtime/continuation.h"
#include "tool_runtime_core/policy_trace.h"
#include "vector_store/background_docs.h"
#include "vector_store/pending_media.h"
#include "vector_store/reply_images.h"
#include "vector_store/source_refs.h"

namespace kyv::vector_store {
namespace {

namespace rte = agent::runtime_events;
namespace trc = tool_runtime_core;

// What a round of tool calls leaves for the end of the round.
struct RoundState {
  std::vector<std::string> result_lines;
  bool wait_for_user = false;
  bool form_plan = false;
};

std::string_view tag_of(const LoopState& loop) {
  return loop.mode == LoopMode::Resume ? "[rag_resume_after_user_choice]" : "[rag_ask_unified]";
}

std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

std::vector<trc::OfferedTool> offered_of(const tools_config::ToolDefinitions& tools) {
  std::vector<trc::OfferedTool> offered;
  offered.reserve(tools.size());
  for (const auto& t : tools) offered.push_back({t.function.name, &t.function.parameters});
  return offered;
}

Json tools_as_json(const tools_config::ToolDefinitions& tools) {
  Json out = Json::array();
  for (const auto& t : tools) {
    Json j;
    ai_client::to_json(j, t);
    out.push_back(std::move(j));
  }
  return out;
}

// The turn's cancellation check.
Result<void> cancel_check(const TurnState& turn) {
  return rag_throw_if_user_cancelled(turn.app(), turn.request_id(), turn.trace_session(), turn.request.emit_ui_events,
                                     turn.trace);
}

// A model call ended with an error. A call stopped by the user's cancel is
// recorded as cancelled (the chat client has told the windows already).
Result<void> model_call_failed(const TurnState& turn, std::string error) {
  if (error == kTurnCancelledText && turn_cancel_pending(turn.app(), turn.request_id())) {
    turn.trace->run_cancelled("user_cancelled");
  }
  return fail(std::move(error));
}

// The gate's policy records of a refused call, its log line and its nudge.
std::string reject_call(const TurnState& turn, const LoopState& loop, std::string_view call_id,
                        std::string_view name, trc::ToolCallRejection kind,
                        std::optional<std::string_view> tag = std::nullopt) {
  const std::string role = loop.mode == LoopMode::Resume ? fmt::format("Some({})", decode::quoted(turn.effective_role_id))
                                                         : turn.effective_role_id;
  log::raw(fmt::format("{} reliability rejected tool={} tool={}", tag.value_or(tag_of(loop)), role, name));
  for (const auto& record : trc::rejection_policy_records(kind)) {
    rte::append_rag_tool_policy_decided(turn.app(), view(turn.request.current_session_id), turn.request_id(), call_id,
                                        name, record.policy, record.decision, record.reason);
  }
  return rag_gate_tool_result_message(kind, name, loop.tools);
}

// A "Pf" call of a collaboration turn's own loop: its steps are given to the
// admitted roles before the gate.
bool collaboration_pf_call(const TurnState& turn, const LoopState& loop, std::string_view name) {
  return loop.mode == LoopMode::Turn && turn.collaboration_active && name == "Pf";
}

// The rewritten arguments, or the refusal text the model gets.
std::variant<Json, std::string> check_collaboration_pf(const TurnState& turn, const Json& arguments) {
  auto checked = enforce_collaboration_pf_step_roles("Pf", arguments, turn.admission.admitted_role_ids);
  if (auto* message = std::get_if<std::string>(&checked)) return fmt::format("（协作 Plan 参数错误: {}）", *message);
  return checked;
}

// Dispatches an accepted call and folds its sources and images into the turn.
std::string dispatch_accepted(const TurnState& turn, LoopState& loop, trc::ToolSession& session,
                              std::string_view call_id, std::string_view name, Json arguments) {
  DispatchCall call;
  call.app = turn.app();
  call.session_id = turn.request.current_session_id;
  call.request_id = turn.request_id();
  call.call_id = std::string(call_id);
  call.tool_name = std::string(name);
  call.arguments = std::move(arguments);
  call.role_id = turn.effective_role_id;
  call.question = turn.request.question;
  call.enable_edit_tool = turn.defaults.enable_edit_tool;
  call.enable_file_tools = turn.defaults.enable_file_tools;
  DispatchCollectors collected;
  std::string text = rag_dispatch_one(call, session, collected);
  for (const auto& path : collected.source_paths) rag_push_doc_source_ref(loop.sources, path);
  merge_reply_images(turn.app(), loop.reply_images, collected.image_refs);
  return text;
}

// An accepted call marks the round: a wait for the user before it is
// dispatched; a formed plan only once its result names a plan that exists
// (a plan call that failed leaves the round to go on like any other tool).
std::string dispatch_in_round(const TurnState& turn, LoopState& loop, trc::ToolSession& session, RoundState& round,
                              std::string_view call_id, std::string_view name, const Json& accepted) {
  if (should_wait_for_human_input_tool_call(name, accepted)) round.wait_for_user = true;
  const bool plan_call = is_form_plan_call(name, accepted);
  std::string text = dispatch_accepted(turn, loop, session, call_id, name, accepted);
  if (plan_call && form_plan_result_names_plan(turn.app(), text)) round.form_plan = true;
  return text;
}

// A native call through the gate against the offered tools: dispatched, or
// answered with the refusal; either way the round gets its result line and
// the conversation its tool message.
void gate_native_call(const TurnState& turn, LoopState& loop, trc::ToolSession& session, RoundState& round,
                      const ai_client::ApiToolCall& call, std::optional<std::string_view> tag = std::nullopt) {
  const std::string& name = call.function.name;
  auto decision = trc::gate_tool_call(name, call.function.arguments, offered_of(loop.tools));
  std::string text;
  if (auto* passed = std::get_if<trc::GatePassed>(&decision)) {
    text = dispatch_in_round(turn, loop, session, round, call.id, name, Json(passed->arguments));
  } else {
    text = reject_call(turn, loop, call.id, name, std::get<trc::GateRejected>(decision).kind, tag);
  }
  round.result_lines.push_back(fmt::format("[{}] {}", name, text));
  loop.messages.push_back(ai_client::make_tool_result_message(call.id, text));
}

// Native calls of one round: one tool message per call, in call order.
Result<RoundState> run_native_round(TurnState& turn, LoopState& loop, const ai_client::ToolCallsCompletion& calls) {
  Json tool_calls = Json::array();
  for (const auto& call : calls.tool_calls) tool_calls.push_back(ai_client::api_tool_call_to_json(call));
  loop.messages.push_back(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(tool_calls)}});
  loop.session.begin_round();
  RoundState round;
  for (const auto& call : calls.tool_calls) {
    const std::string& name = call.function.name;
    const Json parsed = parse_json(call.function.arguments).value_or(Json(nullptr));
    rag_trace_tool_requested(turn.app(), turn.request_id(), view(turn.request.current_session_id), call.id, name,
                             parsed);
    KYV_TRY_VOID(cancel_check(turn));
    if (collaboration_pf_call(turn, loop, name)) {
      auto checked = check_collaboration_pf(turn, parse_json(call.function.arguments).value_or(Json::object()));
      if (auto* refusal = std::get_if<std::string>(&checked)) {
        round.result_lines.push_back(fmt::format("[Pf] {}", *refusal));
        loop.messages.push_back(ai_client::make_tool_result_message(call.id, *refusal));
        continue;
      }
      auto gated = rag_gate_xml_tool_call(name, std::get<Json>(checked), loop.tools);
      std::string text;
      if (auto* normalised = std::get_if<SortedJson>(&gated)) {
        text = dispatch_in_round(turn, loop, loop.session, round, call.id, name, Json(*normalised));
      } else {
        text = reject_call(turn, loop, call.id, name, std::get<trc::ToolCallRejection>(gated));
      }
      round.result_lines.push_back(fmt::format("[{}] {}", name, text));
      loop.messages.push_back(ai_client::make_tool_result_message(call.id, text));
      continue;
    }
    gate_native_call(turn, loop, loop.session, round, call);
  }
  return round;
}

// How a text round runs: in the turn's loop (cancellation checks, the
// turn's session, the start line) or as the recovery's one-off round.
struct TextRoundOptions {
  bool in_loop = true;
  std::optional<std::string_view> tag;  // none: the loop's
};

// Calls written into a reply text, gated and dispatched one after another;
// their result lines go into one results message.
Result<RoundState> run_text_calls(TurnState& turn, LoopState& loop, trc::ToolSession& session,
                                  const std::string& text,
                                  const std::vector<tool_call_parser::SourcedToolCall>& calls,
                                  const TextRoundOptions& options) {
  const bool turn_loop = options.in_loop && loop.mode == LoopMode::Turn;
  if (turn_loop) log::raw(fmt::format("[rag_ask_unified] text tool_calls fallback: {} calls", calls.size()));
  loop.messages.push_back(Json{{"role", "assistant"}, {"content", text}});
  session.begin_round();
  RoundState round;
  size_t position = 0;
  for (const auto& [call, source] : calls) {
    const std::string id = fmt::format("xml-{}-{}", position++, call.name);
    const Json arguments(call.arguments);
    rag_trace_tool_requested(turn.app(), turn.request_id(), view(turn.request.current_session_id), id, call.name,
                             arguments);
    if (options.in_loop) KYV_TRY_VOID(cancel_check(turn));
    Json gate_arguments = arguments;
    if (options.in_loop && collaboration_pf_call(turn, loop, call.name)) {
      auto checked = check_collaboration_pf(turn, arguments);
      if (auto* refusal = std::get_if<std::string>(&checked)) {
        round.result_lines.push_back(fmt::format("[Pf] {}", *refusal));
        continue;
      }
      gate_arguments = std::get<Json>(std::move(checked));
    }
    auto gated = rag_gate_xml_tool_call(call.name, gate_arguments, loop.tools);
    std::string result;
    if (auto* normalised = std::get_if<SortedJson>(&gated)) {
      result = dispatch_in_round(turn, loop, session, round, id, call.name, Json(*normalised));
      if (loop.mode == LoopMode::Turn) agent::log_tool_return(call.name, result);
    } else {
      result = reject_call(turn, loop, id, call.name, std::get<trc::ToolCallRejection>(gated), options.tag);
    }
    round.result_lines.push_back(fmt::format("[{}] {}", call.name, result));
  }
  rag_push_xml_tool_results_user_message(loop.messages, round.result_lines);
  return round;
}

Result<RoundState> run_text_round(TurnState& turn, LoopState& loop, const std::string& text,
                                  const std::vector<tool_call_parser::SourcedToolCall>& calls) {
  return run_text_calls(turn, loop, loop.session, text, calls, TextRoundOptions{});
}

// After a round of tools: queued media, the layer swap, the token figure and
// the advisory (which may narrow the tools).
void end_tool_round(TurnState& turn, LoopState& loop, std::optional<uint32_t> reported_prompt_tokens) {
  rag_inject_pending_vision_user_message(turn.request_id(), loop.messages);
  rag_maybe_expand_system_after_tool_round(loop.messages, loop.full_layer, &loop.expansion_pending, loop.stay_on_boot);
  loop.session.record_input_tokens(ai_client::estimate_messages_input_tokens(loop.messages), reported_prompt_tokens);
  Json offered = tools_as_json(loop.tools);
  tool_runtime::react_loop::apply_post_round_advisory(turn.app(), loop.session, turn.effective_role_id, false,
                                                     loop.messages, offered);
  if (offered.size() != loop.tools.size()) {
    std::erase_if(loop.tools, [&](const auto& tool) {
      for (const auto& kept : offered)
        if (kept["function"].value("name", std::string()) == tool.function.name) return false;
      return true;
    });
  }
}

void start_profile_review(const TurnState& turn, const LoopState& loop, std::string_view answer) {
  const auto& app = turn.app();
  if (!loop.subject) {
    maybe_spawn_post_chat_profile_review_for_turn(app, turn.request_id(), turn.effective_role_id,
                                                  turn.request.current_session_id, turn.request.question, answer);
    return;
  }
  if (!role_config::should_run_post_chat_profile_review(app, turn.effective_role_id)) return;
  if (auto review = turn_hooks::slots().spawn_post_chat_profile_review) {
    review(app, turn.request_id(), *loop.subject, turn.request.current_session_id, turn.request.question, answer);
  }
}

Result<void> final_answer(TurnState& turn, LoopState& loop, const std::string& cleaned) {
  KYV_TRY_VOID(cancel_check(turn));
  const auto& app = turn.app();
  const RagTurnRequest& r = turn.request;
  std::string answer = loop.continued_answer + cleaned;
  // Text that held only a broken tool call (or hidden blocks) shows nothing:
  // the turn fails as a round without displayable text does.
  if (utf8::trim(answer).empty()) {
    if (r.emit_ui_events) ai_client::emit_rag_answer_error(app, turn.request_id(), ai_client::kNoDisplayableAnswerText);
    return fail(std::string(ai_client::kNoDisplayableAnswerText));
  }
  rag_outbound_log::audit_assistant_text_outbound_claims(turn.request_id(), answer);
  if (r.emit_ui_events) emit_agent_trace(app, turn.request_id(), "note", "模型生成了内部摘要", answer, "done");
  if (r.emit_ui_events || r.reply_slot) {
    ai_client::hooks::rag_prepare_answer_and_sources_for_emit(turn.request_id(), answer, loop.sources);
  }
  if (r.reply_slot) {
    r.reply_slot->set(answer);
    if (turn.trace_session_id) {
      rag_host_delivery::register_host_delivery(turn.request_id(), *turn.trace_session_id, answer);
    }
  }
  if (r.emit_ui_events && app.shell) {
    app.shell->emit(ai_client::kAnswerDoneEvent, Json::array({turn.request_id(), answer, false, loop.sources,
                                                              turn.effective_role_id, loop.reply_images}));
  }
  if (loop.mode == LoopMode::Turn) {
    start_profile_review(turn, loop, answer);
    turn.trace->run_completed(answer);
  } else {
    turn.trace->run_completed(answer);
    start_profile_review(turn, loop, answer);
  }
  return ok();
}

// What a paused turn keeps: copies of the conversation and its values, and
// the turn's citation scope (which leaves the loop).
PendingUserChoiceState pending_state_of(const TurnState& turn, LoopState& loop) {
  const RagTurnRequest& r = turn.request;
  PendingUserChoiceState state;
  state.messages = loop.messages;
  state.sources = loop.sources;
  state.reply_images = loop.reply_images;
  state.question = r.question;
  state.tools = loop.all_tools;
  state.session_id = r.current_session_id;
  state.role_id = turn.effective_role_id;
  state.enable_edit_tool = turn.defaults.enable_edit_tool;
  state.enable_file_tools = turn.defaults.enable_file_tools;
  state.answer_mode = turn.defaults.answer_mode;
  state.show_citations = turn.defaults.show_citations;
  state.citation_scope = std::move(loop.citation_scope);
  return state;
}

// A round that proposed a plan ends the turn: the channel's presentation,
// the windows' empty answer, the records.
Result<void> finish_form_plan(TurnState& turn, LoopState& loop, const std::vector<std::string>& result_lines) {
  const auto& app = turn.app();
  const RagTurnRequest& r = turn.request;
  finalize_channel_after_form_plan(app, r.current_session_id, r.reply_slot, result_lines);
  emit_rag_answer_done_form_plan_terminated(app, turn.request_id(), loop.sources, turn.effective_role_id,
                                            loop.reply_images, r.emit_ui_events);
  if (loop.mode == LoopMode::Turn && turn.collaboration_active) {
    const auto plan_id = extract_plan_id_from_channel_tool_results(result_lines);
    rte::append_rag_plan_promoted(app, turn.request_id(), turn.trace_session(), view(plan_id));
  }
  turn.trace->run_completed("form_plan terminated");
  return ok();
}

// The round asked the user to choose: the turn stores its state under the
// request id, records that it waits for a person and ends.
Result<void> pause_for_user_choice(TurnState& turn, LoopState& loop, bool after_text_round) {
  const auto& app = turn.app();
  const RagTurnRequest& r = turn.request;
  if (after_text_round && r.emit_ui_events) {
    emit_agent_trace(app, turn.request_id(), "note", "等待用户输入或选择", "本轮需要用户进一步确认后才能继续执行。",
                     "info");
  }
  set_channel_answer_user_choice_pending(r.reply_slot, r.current_session_id);
  save_pending_user_choice(turn.request_id(), pending_state_of(turn, loop));
  rte::write_rag_checkpoint(app, turn.request_id(), turn.trace_session(), rte::RagRunState::WaitingHuman);
  turn.trace->human_review_requested("user_choice");
  return ok();
}

// A streamed answer without tools over the current conversation.
ai_client::ChatStreamCollectOptions collect_options(const TurnState& turn, const LoopState& loop, bool vision) {
  ai_client::ChatStreamCollectOptions options;
  options.request_id = turn.request_id();
  options.messages = loop.messages;
  options.sources = loop.sources;
  options.reply_role = turn.effective_role_id;
  options.images = loop.reply_images;
  options.emit_events = turn.request.emit_ui_events;
  options.vision = vision;
  return options;
}

// A model round with the tools in the form the expansion flag asks for.
ai_client::ToolRound tool_round(const TurnState& turn, const LoopState& loop, bool vision) {
  ai_client::ToolRound round;
  round.request_id = turn.request_id();
  round.messages = loop.messages;
  round.tools = ai_client::tools_for_llm_provider_request(loop.tools, loop.expansion_pending);
  round.sources = loop.sources;
  round.prompt_cache_hint =
      turn.trace_session_id ? fmt::format("rag:session:{}", *turn.trace_session_id) : "rag:anon:" + turn.request_id();
  round.reply_role = turn.effective_role_id;
  round.images = loop.reply_images;
  round.emit_events = turn.request.emit_ui_events;
  round.vision = vision;
  return round;
}

// The recovery's own pause: the waiting text and the stored state, nothing
// recorded.
void store_recovery_wait(TurnState& turn, LoopState& loop) {
  set_channel_answer_user_choice_pending(turn.request.reply_slot, turn.request.current_session_id);
  save_pending_user_choice(turn.request_id(), pending_state_of(turn, loop));
}

// Ends the recovery on a plan proposal or a wait; true when it did.
bool recovery_ended_by(TurnState& turn, LoopState& loop, const TextRoundFlags& flags) {
  if (flags.form_plan) {
    emit_rag_answer_done_form_plan_terminated(turn.app(), turn.request_id(), loop.sources, turn.effective_role_id,
                                              loop.reply_images, turn.request.emit_ui_events);
    return true;
  }
  if (flags.wait_for_user) {
    store_recovery_wait(turn, loop);
    return true;
  }
  return false;
}

// Native calls of the recovery call: a session of their own, no cancel
// checks; their tool messages stay without a further model call.
void run_recovery_native_round(TurnState& turn, LoopState& loop, const ai_client::ToolCallsCompletion& calls) {
  Json tool_calls = Json::array();
  for (const auto& call : calls.tool_calls) tool_calls.push_back(ai_client::api_tool_call_to_json(call));
  loop.messages.push_back(Json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(tool_calls)}});
  auto session = trc::ToolSession::for_rag(turn.request_id(), "rag_oai_recover",
                                           ai_config::get_tool_react_max_loops(turn.app()));
  session.begin_round();
  RoundState round;
  for (const auto& call : calls.tool_calls) {
    const std::string& name = call.function.name;
    rag_trace_tool_requested(turn.app(), turn.request_id(), view(turn.request.current_session_id), call.id, name,
                             parse_json(call.function.arguments).value_or(Json(nullptr)));
    gate_native_call(turn, loop, session, round, call, std::string_view("[rag_try_recover_xml_from_forced_stream]"));
  }
  rag_inject_pending_vision_user_message(turn.request_id(), loop.messages);
  rag_maybe_expand_system_after_tool_round(loop.messages, loop.full_layer, &loop.expansion_pending, loop.stay_on_boot);
  session.record_input_tokens(ai_client::estimate_messages_input_tokens(loop.messages), calls.prompt_tokens);
  Json offered = tools_as_json(loop.tools);
  tool_runtime::react_loop::apply_post_round_advisory(
      turn.app(), session, turn.effective_role_id.empty() ? "assistant" : turn.effective_role_id, false, loop.messages,
      offered);
  session.log_session_end();
  if (round.form_plan) {
    finalize_channel_after_form_plan(turn.app(), turn.request.current_session_id, turn.request.reply_slot,
                                     round.result_lines);
  }
  recovery_ended_by(turn, loop, TextRoundFlags{round.form_plan, round.wait_for_user});
}

// Tool calls written into a forced final answer still run: one text round,
// one recovery call with tools, and at most one more text round with a last
// stream without tools. `recovered` tells whether there were calls.
Result<void> rag_try_recover_xml_from_forced_stream(TurnState& turn, LoopState& loop, const std::string& raw,
                                                   bool forced_vision, bool& recovered) {
  recovered = false;
  auto calls = tool_call_parser::parse_text_tool_calls_with_sources(raw);
  if (calls.empty()) return ok();
  recovered = true;
  log::raw(fmt::format("[rag] 无 tools 的流式收尾含 XML 工具块，解析并补救（request_id={}）", turn.request_id()));
  KYV_TRY(TextRoundFlags first, rag_push_assistant_xml_and_run_tools(turn, loop, raw, calls));
  if (recovery_ended_by(turn, loop, first)) return ok();

  auto vision = [&] { return forced_vision || ai_client::messages_contain_vision_images(loop.messages); };
  KYV_TRY(auto completion, ai_client::chat_with_tools_stream(turn.app(), tool_round(turn, loop, vision())));
  if (const auto* native = completion.tool_calls()) {
    run_recovery_native_round(turn, loop, *native);
    return ok();
  }
  const std::string& text = completion.text()->text;
  auto again = tool_call_parser::parse_text_tool_calls_with_sources(text);
  if (again.empty()) {
    // The channel gets the recovery's plain answer, never the forced one.
    if (turn.request.reply_slot) turn.request.reply_slot->set(ai_client::sanitize_llm_output(text));
    return ok();
  }
  log::raw("[rag] 补救轮模型再次输出 XML 工具，再执行一轮");
  KYV_TRY(TextRoundFlags second, rag_push_assistant_xml_and_run_tools(turn, loop, text, again));
  if (recovery_ended_by(turn, loop, second)) return ok();
  KYV_TRY(auto last, ai_client::chat_stream_collect(turn.app(), collect_options(turn, loop, vision())));
  if (turn.request.reply_slot) turn.request.reply_slot->set(last.answer);
  return ok();
}

Result<void> forced_final_answer(TurnState& turn, LoopState& loop) {
  const auto& app = turn.app();
  const auto options = collect_options(
      turn, loop, turn.defaults.has_images || ai_client::messages_contain_vision_images(loop.messages));
  auto collected = ai_client::chat_stream_collect(app, options);
  if (!collected) return model_call_failed(turn, collected.error());
  bool recovered = false;
  if (auto r = rag_try_recover_xml_from_forced_stream(turn, loop, collected->raw_content, options.vision, recovered); !r) {
    return model_call_failed(turn, r.error());
  }
  const std::string& displayed = collected->answer;
  // A forced answer that held tool calls never reaches a channel: the slot
  // keeps what the recovery, its pause or its plan finish wrote.
  if (turn.request.reply_slot && !recovered && !turn.request.reply_slot->get()) {
    turn.request.reply_slot->set(displayed);
  }
  turn.trace->run_completed(loop.mode == LoopMode::Resume ? std::string_view("resume completed") : displayed);
  start_profile_review(turn, loop, displayed);
  loop.session.log_session_end();
  return ok();
}

// Hands a long conversation over to a rebuilt one; true when it was replaced.
bool try_handoff(TurnState& turn, LoopState& loop) {
  if (loop.handoff_generation >= kMaxHandoffGenerations) return false;
  if (!agent_continuation::should_run_handoff(turn.app(), loop.messages)) return false;
  auto rebuilt = agent_continuation::run_handoff_and_rebuild_rag(
      turn.app(), loop.handoff_system, turn.request.question, turn.defaults.image_urls,
      loop.messages, turn.request_id(), turn.request.current_session_id, loop.handoff_generation + 1);
  if (!rebuilt) {
    log::raw(fmt::format("{} continuation handoff failed: {}", tag_of(loop), rebuilt.error()));
    return false;
  }
  loop.messages = std::move(*rebuilt);
  ++loop.handoff_generation;
  log::raw(fmt::format("{} agent continuation handoff request_id={} gen={}", tag_of(loop), turn.request_id(),
                       loop.handoff_generation));
  return true;
}

Result<ai_client::ChatWithToolsResult> call_model(TurnState& turn, LoopState& loop) {
  auto round = tool_round(turn, loop, turn.defaults.has_images || ai_client::messages_contain_vision_images(loop.messages));
  if (loop.expansion_pending && loop.mode == LoopMode::Turn) {
    const uint64_t full = ai_client::tools_json_char_count(loop.tools);
    const uint64_t first_hop = ai_client::tools_json_char_count(round.tools);
    log::raw(fmt::format("[rag_ask_unified] tools_json_chars full={} first_hop={} deferred≈{}", full, first_hop,
                         full > first_hop ? full - first_hop : 0));
  }
  return ai_client::chat_with_tools_stream(turn.app(), std::move(round));
}

// A text answer cut at the length limit is continued while the limits allow.
bool continue_cut_answer(TurnState& turn, LoopState& loop, const std::string& cleaned, bool cut_at_length) {
  if (!cut_at_length || loop.output_continuations >= kMaxOutputContinuations) return false;
  if (!output_length_continuation::is_output_continuation_enabled(turn.app())) return false;
  if (utf8::char_count(loop.continued_answer) + utf8::char_count(cleaned) > kMaxContinuedAnswerChars) return false;
  loop.continued_answer += cleaned;
  loop.messages.push_back(Json{{"role", "assistant"}, {"content", cleaned}});
  loop.messages.push_back(ai_client::user_message(fmt::format(
      "【输出因模型长度上限被截断，请继续】\n请从上一段 assistant 正文的最后一个字符之后继续回答；不要重复已给出的段落。\n"
      "必要时可继续调用工具。\n用户问题：\n{}",
      utf8::trim(turn.request.question))));
  ++loop.output_continuations;
  log::raw(fmt::format("[rag_ask_unified] output length continuation request_id={} round={}", turn.request_id(),
                       loop.output_continuations));
  return true;
}

}  // namespace

Result<void> run_loop_rounds(TurnState& turn, LoopState& loop) {
  for (;;) {
    if (loop.round_index >= loop.max_rounds) {
      KYV_TRY_VOID(cancel_check(turn));
      return forced_final_answer(turn, loop);
    }
    ++loop.round_index;
    KYV_TRY_VOID(cancel_check(turn));
    if (try_handoff(turn, loop)) continue;

    auto completion = call_model(turn, loop);
    if (!completion) return model_call_failed(turn, completion.error());
    RoundState round;
    bool text_round = false;
    if (const auto* calls = completion->tool_calls()) {
      KYV_TRY(round, run_native_round(turn, loop, *calls));
      end_tool_round(turn, loop, calls->prompt_tokens);
    } else {
      const auto& reply = *completion->text();
      auto text_calls = tool_call_parser::parse_text_tool_calls_with_sources(reply.text);
      if (text_calls.empty()) {
        const std::string cleaned =
            ai_client::strip_leading_sent_at_lines(ai_client::strip_hidden_blocks_internal(reply.text, false, false));
        const bool cut = reply.finish_reason == ai_client::CompletionFinishReason::Length;
        if (continue_cut_answer(turn, loop, cleaned, cut)) continue;
        return final_answer(turn, loop, cleaned);
      }
      KYV_TRY(round, run_text_round(turn, loop, reply.text, text_calls));
      end_tool_round(turn, loop, std::nullopt);
      text_round = true;
    }
    // A plan proposal wins over a wait for the user's choice.
    if (round.form_plan) return finish_form_plan(turn, loop, round.result_lines);
    if (round.wait_for_user) return pause_for_user_choice(turn, loop, text_round);
  }
}


Json build_turn_messages(const std::string& boot_layer, const std::vector<RagChatTurn>& history,
                         const std::string& user_message_text, const std::vector<std::string>& image_urls) {
  Json messages = Json::array({ai_client::system_message(boot_layer)});
  for (const auto& past : history) {
    std::optional<std::string_view> sent_at;
    if (past.sent_at) sent_at = *past.sent_at;
    const std::string content = channel_sender_context::turn_content_for_model_by_role(past.role, past.content, sent_at);
    if (past.role == "assistant") {
      messages.push_back(Json{{"role", "assistant"}, {"content", content}});
    } else {
      messages.push_back(
          ai_client::user_message_with_optional_images(content, past.image_urls.value_or(std::vector<std::string>{})));
    }
  }
  messages.push_back(ai_client::user_message_with_optional_images(user_message_text, image_urls));
  return messages;
}

std::string rag_gate_tool_result_message(trc::ToolCallRejection kind, std::string_view tool_name,
                                         const tools_config::ToolDefinitions& tools) {
  std::vector<std::string_view> names;
  names.reserve(tools.size());
  for (const auto& t : tools) names.push_back(t.function.name);
  return trc::tool_result_message(kind, tool_name, names);
}

std::variant<SortedJson, trc::ToolCallRejection> rag_gate_xml_tool_call(std::string_view tool_name,
                                                                        const Json& arguments,
                                                                        const tools_config::ToolDefinitions& tools) {
  std::string text;
  try {
    text = arguments.dump();
  } catch (const std::exception&) {
    text = "{}";
  }
  auto decision = trc::gate_tool_call(tool_name, text, offered_of(tools));
  if (auto* passed = std::get_if<trc::GatePassed>(&decision)) return std::move(passed->arguments);
  return std::get<trc::GateRejected>(decision).kind;
}

void rag_push_xml_tool_results_user_message(Json& messages, const std::vector<std::string>& lines) {
  std::string text(kToolResultsHeader);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) text += "\n";
    text += lines[i];
  }
  text += kToolResultsFooter;
  messages.push_back(ai_client::user_message(text));
}

void rag_inject_pending_vision_user_message(std::string_view request_id, Json& messages) {
  auto media = rag_pending_vision_media::drain(request_id);
  if (media.empty()) return;
  log::raw(fmt::format("[rag] inject {} library vision media item(s) for request_id={}", media.size(), request_id));
  messages.push_back(ai_client::user_message_with_optional_images(kPendingMediaText, media));
}

void rag_maybe_expand_system_after_tool_round(Json& messages, const std::optional<std::string>& full_layer,
                                              bool* expansion_pending, bool stay_on_boot) {
  if (!full_layer || !expansion_pending || !*expansion_pending || stay_on_boot) return;
  if (!messages.is_array() || messages.empty() || !messages[0].is_object() ||
      messages[0].value("role", std::string()) != "system") {
    return;
  }
  messages[0] = ai_client::system_message(*full_layer);
  *expansion_pending = false;
  log::raw(fmt::format("[rag] system SharedPromptLayer: Boot→Full (full_chars={})", utf8::char_count(*full_layer)));
}

Result<TextRoundFlags> rag_push_assistant_xml_and_run_tools(TurnState& turn, LoopState& loop, std::string text,
                                                            const std::vector<tool_call_parser::SourcedToolCall>& calls) {
  auto session = trc::ToolSession::for_rag(turn.request_id(), "rag_push_xml",
                                           ai_config::get_tool_react_max_loops(turn.app()));
  KYV_TRY(RoundState round, run_text_calls(turn, loop, session, text, calls,
                                           TextRoundOptions{false, std::string_view("[rag_push_assistant_xml_and_run_tools]")}));
  session.log_session_end();
  rag_inject_pending_vision_user_message(turn.request_id(), loop.messages);
  rag_maybe_expand_system_after_tool_round(loop.messages, loop.full_layer, &loop.expansion_pending, loop.stay_on_boot);
  if (round.form_plan) {
    finalize_channel_after_form_plan(turn.app(), turn.request.current_session_id, turn.request.reply_slot,
                                     round.result_lines);
  }
  return TextRoundFlags{round.form_plan, round.wait_for_user};
}

Result<void> run_model_loop(TurnState& turn, TurnPrompt& prompt) {
  const auto& app = turn.app();
  const RagTurnRequest& r = turn.request;
  // The citation scope ends with the loop state, before the prompt's profile
  // subject registration, unless a pause moves it into the stored state.
  LoopState loop;
  loop.citation_scope = std::make_unique<RagCitationScopeGuard>(turn.request_id());
  loop.messages =
      build_turn_messages(prompt.layers.boot, turn.defaults.history, prompt.user_message_text, turn.defaults.image_urls);
  const auto seedable = seedable_background_paths(r.background_docs);
  if (turn.defaults.show_citations) {
    rag_citation_counter_init(turn.request_id(), seedable.size());
    rag_citation_registry_init(turn.request_id(), seedable);
  }
  rag_seed_sources_from_seedable_paths(loop.sources, seedable);
  loop.max_rounds = ai_config::get_tool_react_max_loops(app);
  loop.tools = prompt.tools;
  loop.stay_on_boot = prompt.layers.stay_on_boot;
  loop.all_tools = prompt.tools;
  loop.full_layer = prompt.layers.full;
  loop.handoff_system = ai_client::system_message(prompt.layers.settled);
  loop.subject = prompt.memory.subject;
  loop.session = trc::ToolSession::for_rag(turn.request_id(), "rag_ask_unified", loop.max_rounds);
  Json marker = Json::object();
  marker["fastLane"] = nullptr;
  marker["historyTurns"] = turn.defaults.history.size();
  marker["messageCount"] = loop.messages.size();
  marker["toolCount"] = loop.tools.size();
  ai_client::hooks::append_rag_latency_marker_for_request(app, turn.request_id(), "prompt_ready", marker);
  return run_loop_rounds(turn, loop);
}

}  // namespace kyv::vector_store
