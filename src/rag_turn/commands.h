// The question commands of the assistant: "rag_ask_unified" (answer
// streamed to the windows as events, reply null), "rag_comment_ask" (answer
// returned as the reply) and "rag_resume_after_user_choice" (a paused turn
// continued with the user's choice). All run on the task pool and reply when
// the run has ended.
#pragma once

namespace kyv::commands {
class Router;
}

namespace kyv::vector_store {

inline constexpr const char* kCommentNeedsChoiceText = "评论需要交互确认，已跳过。";
inline constexpr const char* kNoReplyText = "无回复";

void register_turn_commands(commands::Router& router);

}  // namespace kyv::vector_store
