#include "rag_turn/channel_answer.h"

#include "channel_llm_gate/channel_llm_gate.h"
#include "core/utf8.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "rag_turn/turn_driver.h"

namespace kyv::vector_store {

Result<std::string> rag_answer_for_wechat_channel_impl(const doc_store::AppHandle& app, std::string request_id,
                                                       std::string question, std::vector<RagChatTurn> history,
                                                       std::string session_id,
                                                       std::optional<std::vector<std::string>> question_image_urls,
                                                       std::optional<std::string> user_message_sent_at) {
  auto slot = std::make_shared<ReplySlot>();
  const bool wechat = utf8::trim(session_id).starts_with("wechat:");
  RagTurnRequest request;
  request.app = app;
  request.request_id = std::move(request_id);
  request.question = std::move(question);
  request.history = std::move(history);
  request.question_image_urls = std::move(question_image_urls);
  request.current_session_id = std::move(session_id);
  request.user_message_sent_at = std::move(user_message_sent_at);
  request.reply_slot = slot;
  request.continue_last = false;
  request.enable_edit_tool = false;
  request.enable_file_tools = true;
  request.emit_ui_events = false;
  auto outcome = rag_ask_unified_impl(std::move(request));
  if (!outcome && outcome.error() != kTurnCancelledText) return fail(outcome.error());
  if (auto text = slot->get()) return *text;
  return std::string(wechat ? kWechatNoReplyText : kChannelNoReplyText);
}

Result<std::string> rag_answer_for_wechat_channel(const doc_store::AppHandle& app, std::string request_id,
                                                  std::string question, std::vector<RagChatTurn> history,
                                                  std::string session_id,
                                                  std::optional<std::vector<std::string>> question_image_urls,
                                                  std::optional<std::string> user_message_sent_at) {
  const std::string key = session_id;
  const bool external = plan_channel_revision::channel_session_is_external_transport(std::string_view(key));
  return channel_llm_gate::run_with_channel_llm_gate(key, external, [&] {
    return rag_answer_for_wechat_channel_impl(app, std::move(request_id), std::move(question), std::move(history),
                                              std::move(session_id), std::move(question_image_urls),
                                              std::move(user_message_sent_at));
  });
}

}  // namespace kyv::vector_store
