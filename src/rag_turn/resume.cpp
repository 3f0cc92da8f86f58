#include "rag_turn/resume.h"

#include <fmt/format.h>

#include "agent/runtime_events.h"
#include "ai_client/request.h"
#include "ai_config/limits.h"
#include "core/utf8.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "rag_stream_preview/rag_stream_preview.h"
#include "rag_turn/agent_trace.h"
#include "rag_turn/boot_layer.h"
#include "rag_turn/pending_choice.h"
#include "rag_turn/turn_driver.h"
#include "rag_turn/turn_loop.h"
#include "shell_common/cancel_token_store.h"

namespace kyv::vector_store {
namespace {

namespace rte = agent::runtime_events;

}  // namespace

namespace desk_guided_work_resume {

std::string message_plain_text(const Json& message) {
  if (!message.is_object()) return "";
  const std::string role = message.value("role", std::string());
  auto content = message.find("content");
  if (content == message.end()) return "";
  if (content->is_string() && (role == "system" || role == "user")) return content->get<std::string>();
  if (role != "user" || !content->is_array()) return "";
  std::string text;
  bool first = true;
  for (const auto& part : *content) {
    if (!part.is_object() || part.value("type", std::string()) != "text") continue;
    auto t = part.find("text");
    if (t == part.end() || !t->is_string()) continue;
    if (!first) text += "\n";
    text += t->get<std::string>();
    first = false;
  }
  return text;
}

void push_guided_work_resume_constraint_if_needed(Json& messages) {
  if (!messages.is_array()) return;
  bool marked = false;
  for (const auto& message : messages) {
    const std::string text = message_plain_text(message);
    if (text.find("用户在工作台入口选择了") != std::string::npos || text.find("### 工作入口引导") != std::string::npos) {
      marked = true;
      break;
    }
  }
  if (!marked) return;
  for (const auto& message : messages)
    if (message_plain_text(message).find("【工作入口引导·续跑约束】") != std::string::npos) return;
  messages.push_back(ai_client::user_message(kGuidedWorkResumeConstraint));
}

}  // namespace desk_guided_work_resume

Result<void> rag_resume_after_user_choice_impl(const doc_store::AppHandle& app, const std::string& request_id,
                                               const std::string& choice) {
  auto state = take_pending_user_choice(request_id);
  if (!state) return fail(fmt::format("未找到 request_id={} 对应的待恢复会话", request_id));

  RagTurnRequest request;
  request.app = app;
  request.request_id = request_id;
  request.question = state->question;
  request.current_session_id = state->session_id;
  request.emit_ui_events = true;
  TurnState turn{request, TurnDefaults{}};
  turn.trace_session_id = trimmed_session_id(state->session_id);
  turn.effective_role_id = state->role_id.value_or("assistant");
  turn.defaults.enable_edit_tool = state->enable_edit_tool;
  turn.defaults.enable_file_tools = state->enable_file_tools;
  turn.defaults.answer_mode = state->answer_mode;
  turn.defaults.show_citations = state->show_citations;

  rte::RagRuntimeTraceGuard trace(app, request_id, turn.trace_session_id);
  turn.trace = &trace;
  rte::append_rag_human_review_resolved(app, turn.trace_session(), request_id, "submitted");
  const std::string_view picked = utf8::trim(choice);
  emit_agent_trace(app, request_id, "phase", "已收到用户输入，继续执行", picked, "start");
  RagRequestCancelGuard cancel_guard(turn_managed_states(app), request_id);
  std::optional<rag_stream_preview::RagStreamPreviewGuard> preview;
  if (turn.trace_session_id &&
      !plan_channel_revision::channel_session_is_external_transport(*turn.trace_session_id) &&
      state->role_id == std::optional<std::string>("assistant")) {
    preview.emplace(request_id, *turn.trace_session_id);
  }
  // The paused turn's preferences hold again while the run continues.
  rag_session_prefs::RagRunPrefsGuard prefs(request_id, state->answer_mode, state->show_citations);

  LoopState loop;
  loop.mode = LoopMode::Resume;
  loop.citation_scope = std::move(state->citation_scope);
  loop.messages = std::move(state->messages);
  loop.messages.push_back(ai_client::user_message(fmt::format("【用户选择结果】{}", picked)));
  desk_guided_work_resume::push_guided_work_resume_constraint_if_needed(loop.messages);
  turn.defaults.has_images = ai_client::messages_contain_vision_images(loop.messages);
  loop.stay_on_boot = rag_boot_layer::should_stay_on_boot_layer(app, turn.defaults.has_images);
  loop.expansion_pending = loop.stay_on_boot;  // the boot-layer tool form while staying; never a swap
  loop.max_rounds = ai_config::get_tool_react_max_loops(app);
  if (!loop.messages.empty()) loop.handoff_system = loop.messages[0];
  loop.tools = state->tools;
  loop.all_tools = std::move(state->tools);
  loop.sources = std::move(state->sources);
  loop.reply_images = std::move(state->reply_images);
  loop.session = tool_runtime_core::ToolSession::for_rag(request_id, "rag_resume", loop.max_rounds);
  return run_loop_rounds(turn, loop);
}

}  // namespace kyv::vector_store
