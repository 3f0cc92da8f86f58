// The run that continues a paused turn with the user's choice, under the
// paused turn's request id, and the workbench-entry constraint it may add.
#pragma once

#include <string>
#include <string_view>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

inline constexpr std::string_view kGuidedWorkResumeConstraint =
    "【工作入口引导·续跑约束】本会话来自工作台入口引导。若仍需用户确认下一步，必须调用 Io（2-3 个选项，可含自由输入/改范围），"
    "禁止在正文用「1/2/3」或编号列表代替选择卡；不要先长篇总结再让用户自行打字选。涉及定时、记忆、人物关系、概念沉淀、"
    "关注对象或资料处理时，须在用户选择确认后再走工具链。";

// Fails with "未找到 request_id={} 对应的待恢复会话" when nothing waits under
// the id; otherwise runs the loop to its end ("cancelled" for a user cancel).
Result<void> rag_resume_after_user_choice_impl(const doc_store::AppHandle& app, const std::string& request_id,
                                               const std::string& choice);

namespace desk_guided_work_resume {

// A system message's text, a user message's text (its text parts joined by
// "\n"); "" for anything else.
std::string message_plain_text(const Json& message);

// After the first guided-work marker, appends the constraint once per
// conversation.
void push_guided_work_resume_constraint_if_needed(Json& messages);

}  // namespace desk_guided_work_resume

}  // namespace kyv::vector_store
