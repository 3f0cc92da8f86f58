// The channel entry: one turn for a message that arrived on a chat channel,
// its reply handed back through a reply slot, turns of one external session
// one at a time under the session's gate.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "vector_store/question_context.h"

namespace kyv::vector_store {

inline constexpr std::string_view kWechatNoReplyText = "抱歉，本轮未能生成回复，请稍后重试或换一种方式描述。";
inline constexpr std::string_view kChannelNoReplyText = "抱歉，本轮未能生成回复，请在 KYV 内重试。";

// The reply text (possibly empty), or the turn's error; "cancelled" counts as
// success. An empty slot gives the channel's fallback text.
Result<std::string> rag_answer_for_wechat_channel_impl(const doc_store::AppHandle& app, std::string request_id,
                                                       std::string question, std::vector<RagChatTurn> history,
                                                       std::string session_id,
                                                       std::optional<std::vector<std::string>> question_image_urls,
                                                       std::optional<std::string> user_message_sent_at);

// The same under the session's gate when the session is an external one.
Result<std::string> rag_answer_for_wechat_channel(const doc_store::AppHandle& app, std::string request_id,
                                                  std::string question, std::vector<RagChatTurn> history,
                                                  std::string session_id,
                                                  std::optional<std::vector<std::string>> question_image_urls,
                                                  std::optional<std::string> user_message_sent_at);

}  // namespace kyv::vector_store
