// A turn that waits for the user's choice: what it keeps under its request
// id until the answer, the test that makes a round wait, the waiting text of
// channel turns and the cancel of a waiting request.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "rag_turn/turn_request.h"
#include "tools_config/selection.h"
#include "vector_store/source_refs.h"

namespace kyv::vector_store {

inline constexpr std::string_view kWechatChoicePendingText =
    "助手需要您确认选项。请在本对话中直接回复选项编号或选项文字（如 A、方案一）。暂无法选择时请用一句话说明偏好。";
inline constexpr std::string_view kClientChoicePendingText =
    "需要您在 KYV 客户端内选择选项后才能继续，请在电脑端打开知识助手操作。";
inline constexpr std::string_view kCancelledAtChoiceAnswer = "（本轮在用户选项处取消，无最终答复）";

// Everything a resumed run needs. Move-only: it owns the turn's citation
// scope, which lives on with the wait and ends with it.
struct PendingUserChoiceState {
  Json messages = Json::array();
  Json sources = Json::array();
  std::vector<std::string> reply_images;
  std::string question;
  tools_config::ToolDefinitions tools;
  std::optional<std::string> session_id;  // as the request carried it
  std::optional<std::string> role_id;
  bool enable_edit_tool = false;
  bool enable_file_tools = true;
  // The turn's run preferences, registered again by the resumed run.
  std::optional<std::string> answer_mode;
  bool show_citations = true;
  std::unique_ptr<RagCitationScopeGuard> citation_scope;
};

// The process-wide store: key exactly as given; save replaces, take removes.
void save_pending_user_choice(std::string request_id, PendingUserChoiceState state);
std::optional<PendingUserChoiceState> take_pending_user_choice(std::string_view request_id);

// Whether an accepted call makes the round wait: "Io" (trimmed, any ASCII
// case, as the executor matches codes) with at least one string in "ops";
// "Ag_propose" with a non-blank string "roleId" (or "role_id" when "roleId"
// is absent).
bool should_wait_for_human_input_tool_call(std::string_view tool_name, const Json& arguments);

// The waiting text of a turn with a reply slot ("wechat:" sessions answer in
// the chat, everyone else in the client).
void set_channel_answer_user_choice_pending(const std::shared_ptr<ReplySlot>& slot,
                                            const std::optional<std::string>& session_id);

// Ends a waiting request: run cancelled, the review, "rag-answer-cancelled".
// True when there was one.
bool rag_cancel_pending_user_choice_if_any(const doc_store::AppHandle& app, std::string_view request_id);

// Starts the post-chat profile review when the role allows it.
void maybe_spawn_post_chat_profile_review_for_turn(const doc_store::AppHandle& app, std::string_view request_id,
                                                   const std::optional<std::string>& role_id,
                                                   const std::optional<std::string>& session_id,
                                                   std::string_view question, std::string_view answer);

}  // namespace kyv::vector_store
