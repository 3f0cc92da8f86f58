#include "rag_turn/fast_lanes.h"

#include <array>

#include "ai_client/chat.h"
#include "ai_client/hooks.h"
#include "ai_client/request.h"
#include "ai_client/sanitize.h"
#include "channel_sender_context/channel_sender_context.h"
#include "core/utf8.h"
#include "rag_host_delivery/rag_host_delivery.h"

namespace kyv::vector_store {
namespace {

namespace rte = agent::runtime_events;

constexpr std::array<std::string_view, 7> kGreetingWords{"hi", "嗨", "hey", "hello", "你好", "您好", "哈喽"};
constexpr std::array<char32_t, 10> kEdgeMarks{U'!', U',', U'.', U'?', U'~', U'！', U'，', U'？', U'～', U'。'};

bool is_edge_mark(char32_t c) {
  for (char32_t mark : kEdgeMarks)
    if (c == mark) return true;
  return false;
}

// `text` without edge marks at its start and its end.
std::string_view strip_edge_marks(std::string_view text) {
  while (!text.empty()) {
    const auto d = utf8::decode_one(text);
    if (!d.valid || !is_edge_mark(d.ch)) break;
    text.remove_prefix(d.len);
  }
  while (!text.empty()) {
    size_t start = utf8::floor_char_boundary(text, text.size() - 1);
    const auto d = utf8::decode_one(text.substr(start));
    if (!d.valid || d.len != text.size() - start || !is_edge_mark(d.ch)) break;
    text.remove_suffix(d.len);
  }
  return text;
}

Json message(std::string_view role, std::string_view content) {
  return Json{{"role", std::string(role)}, {"content", std::string(content)}};
}

// A model call of a light path ended without text because the request was
// cancelled (the chat client has already told the windows): the run is
// recorded as cancelled and the turn ends with "cancelled".
std::optional<Result<void>> cancelled_after_call(TurnState& turn) {
  if (!turn_cancel_pending(turn.app(), turn.request_id())) return std::nullopt;
  turn.trace->run_cancelled("user_cancelled");
  return fail(std::string(kTurnCancelledText));
}

void deliver_to_reply_slot(const TurnState& turn, const std::string& answer, std::string_view session_id) {
  turn.request.reply_slot->set(answer);
  if (!utf8::trim(session_id).empty()) {
    rag_host_delivery::register_host_delivery(turn.request_id(), utf8::trim(session_id), answer);
  }
}

}  // namespace

bool is_desktop_greeting_fast_path_text(std::string_view text) {
  std::string_view t = utf8::trim(strip_edge_marks(utf8::trim(text)));
  const std::string lower = utf8::to_lower(t);
  for (std::string_view word : kGreetingWords)
    if (lower == word) return true;
  return false;
}

bool is_continue_instruction(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (t.empty() || t.size() > 20) return false;
  const std::string lower = utf8::to_lower(t);
  return lower == "接着说" || lower == "还有呢" || lower == "然后呢" || lower.find("继续") != std::string::npos;
}

bool greeting_fast_lane_applies(const TurnState& turn) {
  const RagTurnRequest& r = turn.request;
  auto blank = [](const std::optional<std::string>& s) { return !s || utf8::trim(*s).empty(); };
  auto empty = [](const auto& list) { return !list || list->empty(); };
  return r.emit_ui_events && turn.desktop_session && turn.effective_role_id == "assistant" &&
         !turn.collaboration_started && !turn.defaults.has_images && turn.defaults.answer_mode != "deep" &&
         blank(r.current_doc_path) && empty(r.doc_outline) && empty(r.doc_block_list) && empty(r.background_docs) &&
         empty(r.background_folders) && is_desktop_greeting_fast_path_text(r.question);
}

bool continue_request_applies(const TurnState& turn) {
  const auto& history = turn.defaults.history;
  return turn.defaults.continue_last && is_continue_instruction(turn.request.question) && !history.empty() &&
         history.back().role == "assistant";
}

Result<void> run_greeting_fast_lane(TurnState& turn) {
  const auto& app = turn.app();
  rte::append_rag_prompt_built(app, turn.request_id(), turn.trace_session(), turn.effective_role_id, {});
  ai_client::hooks::append_rag_latency_marker_for_request(
      app, turn.request_id(), "prompt_ready",
      Json{{"fastLane", "desktop_greeting"}, {"toolCount", 0}, {"historyTurns", 0}});
  rte::write_rag_checkpoint(app, turn.request_id(), turn.trace_session(), rte::RagRunState::Checkpointed);
  rte::append_rag_checkpoint_saved(app, turn.request_id(), turn.trace_session());

  ai_client::ChatStreamOptions options;
  options.request_id = turn.request_id();
  options.messages =
      Json::array({message("system", kGreetingSystemPrompt), message("user", turn.request.question)});
  options.sources = Json::array();
  options.reply_role = turn.effective_role_id;
  options.is_continuation = false;
  options.emit_events = true;
  options.vision = false;
  std::string answer;
  KYV_TRY_VOID(ai_client::chat_stream(app, options, &answer));

  if (auto cancelled = cancelled_after_call(turn)) return *cancelled;
  const std::string sanitized = ai_client::sanitize_llm_output(answer);
  if (utf8::trim(sanitized).empty()) return fail(std::string(kGreetingEmptyText));
  if (turn.request.reply_slot) deliver_to_reply_slot(turn, sanitized, turn.trace_session_id.value_or(""));
  turn.trace->run_completed(sanitized);
  return ok();
}

Result<void> run_continuation(TurnState& turn) {
  Json messages = Json::array({message("system", kContinuationSystemPrompt)});
  for (const auto& past : turn.defaults.history) {
    std::optional<std::string_view> sent_at;
    if (past.sent_at) sent_at = *past.sent_at;
    const std::string text = channel_sender_context::turn_content_for_model_by_role(past.role, past.content, sent_at);
    if (past.role == "assistant") {
      messages.push_back(message("assistant", text));
    } else {
      messages.push_back(ai_client::user_message_with_optional_images(text, past.image_urls.value_or(
                                                                                std::vector<std::string>{})));
    }
  }
  messages.push_back(message("user", kContinuationUserMessage));

  ai_client::ChatStreamOptions options;
  options.request_id = turn.request_id();
  options.messages = std::move(messages);
  options.is_continuation = true;
  options.emit_events = turn.request.emit_ui_events;
  options.vision = turn.defaults.has_images;
  std::string answer;
  KYV_TRY_VOID(ai_client::chat_stream(turn.app(), options, &answer));

  if (auto cancelled = cancelled_after_call(turn)) return *cancelled;
  const std::string sanitized = ai_client::sanitize_llm_output(answer);
  if (turn.request.reply_slot) {
    const std::string session = turn.request.current_session_id.value_or("");
    deliver_to_reply_slot(turn, sanitized, session);
  }
  turn.trace->run_completed(sanitized);
  return ok();
}

}  // namespace kyv::vector_store
