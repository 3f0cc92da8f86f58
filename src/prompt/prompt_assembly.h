// The two assembled texts of an assistant turn: the static system message
// and the per-turn user context, each a fixed order of sections joined with
// one empty line between them. Also the transcript lines with which the
// session-reading tool shows a stored conversation to the model.
//
// Pure functions of their arguments (apart from the clock the sending lines
// read); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat_store/chat_store.h"

namespace kyv::prompt_assembly {

// Always the first section of the static system.
inline constexpr std::string_view kRelativeDateRule =
    "相对日期：用户消息中的「明天、后天、周五、下周」等须以该条【发送时间】为锚点；若锚点早于当前时间，"
    "通常表示已过去的安排，勿当作尚未发生，除非后文明确改期。【发送时间】仅为输入锚点，回复正文不要输出该行。";

// The multimodal rule, for turns whose user messages may carry images or
// video; the join trims its surrounding blank lines.
inline constexpr std::string_view kMediaRule =
    "\n\n【最高优先级·多模态】只要用户消息带有 image_url / video_url，就按“已看到该媒体”来理解与作答。\n"
    "不要以“看不到本机视频/工具读不到本机路径”为由拒绝分析，也不要把知识库/工作区文档工具与本轮上传附件混为一谈。\n"
    "仅当你能确认本轮只有纯文本时，才可如实说明并引导检查上传；不要编造视频时长，不确定就直说。\n\n";

// Sections of the static system, in join order.
struct RagStaticSystemParts {
  std::string_view relative_date_rule = kRelativeDateRule;
  std::optional<std::string_view> media_rule;
  std::string_view style;
  std::string_view skills;  // the Boot or the Full skills text
  std::optional<std::string_view> plan_roles;
};

// Sections of the per-turn user context, in join order; the current-time
// line always comes last, right before the user's message.
struct RagUserContextParts {
  std::optional<std::string_view> channel_stamp;
  std::optional<std::string_view> outbound_thread_guidance;
  std::optional<std::string_view> entity_fact_pack;
  std::optional<std::string_view> ontology_block;
  std::optional<std::string_view> session_memo;
  std::optional<std::string_view> profile_section;
  std::optional<std::string_view> person_roster;
  std::optional<std::string_view> person_detail;
  std::optional<std::string_view> contact_roster;
  std::optional<std::string_view> collaboration_block;
  std::optional<std::string_view> pending_plan_notice;
  std::optional<std::string_view> task_card;
  std::optional<std::string_view> choice_reply_rule;
  std::string_view turn_context;
  std::string_view current_time;
};

// Each present section is trimmed; blank ones are skipped; "\n\n" goes only
// between sections.
std::string assemble_rag_static_system(const RagStaticSystemParts& parts);
std::string assemble_rag_session_user_context(const RagUserContextParts& parts);

// One line per message, in order: the sending line of its stored stamp (when
// readable), "用户" for role "user" and "助手" for every other role, ": ",
// then the first 2000 characters of its content in the model's placeholder
// forms.
std::vector<std::string> chat_transcript_lines(const std::vector<chat_store::ChatMessage>& messages);

}  // namespace kyv::prompt_assembly
