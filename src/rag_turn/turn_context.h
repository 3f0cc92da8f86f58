// The turn context: the block at the head of the first user message that
// carries everything turn-specific, and the request sections built from the
// request's own fields (open document, attached documents, folders, citation
// format, answer mode, preferences).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doc_store/app_db.h"
#include "vector_store/question_context.h"

namespace kyv::vector_store {

inline constexpr std::string_view kAttachedDocsHeaderCited =
    "\n\n【用户附加的参考文档/上传附件】\n以下为用户从知识库选择或上传、用于本轮对话的资料；请结合检索与工具结果综合回答。\n"
    "引用时：正文句末须标注 [^N]（N 为下列「引用编号」）；文末写脚注定义 [^N]: 标题 — 路径（路径须与 ### 行逐字一致）。"
    "检索工具返回的片段另有「（引用编号 M）」与【可引用来源】模板，编号从本段之后接续，规则同脚注引用说明。"
    "引用上传图片时可写 `![说明](路径)` 插入配图。勿只写脚注定义而不在正文标注 [^N]。\n";
inline constexpr std::string_view kAttachedDocsHeaderPlain =
    "\n\n【用户附加的参考文档/上传附件】\n以下为用户从知识库选择或上传、用于本轮对话的资料；请结合检索与工具结果综合回答。\n";
inline constexpr std::string_view kFoldersHeader =
    "\n\n【资料文件夹】\n用户指定以下知识库目录作为会话背景。路径为 Host 公开目录形式「库名/相对目录/」"
    "（系统库为「系统资料库/...」；空路径表示资料根）。请原样把该路径传给 Fl 列目录、Fr 读文件，"
    "不要改写成系统内部的 KYV/ 或其它猜测路径。你尚未读取目录内容；若回答需要具体文件或结构，请自行调用工具。\n";
inline constexpr std::string_view kCitationFormatNote =
    "\n\n【引用格式】吸收检索或外部事实时：正文句末标 [^N]；文末写脚注定义 [^N]: 标题 — 路径。"
    "编号以 Ka/Kr 工具返回的「（引用编号 M）」与【可引用来源】模板为准；勿只写定义而不在正文标 [^N]。\n";
inline constexpr std::string_view kFastModeNote =
    "\n\n【本轮回答模式：快速】请优先使用当前轮知识检索工具尽快作答。仅在确需时按 web-search/sogou 规则联网，"
    "少量、针对性读取后快速综合，避免冗长工具链。为降低延迟，本轮对「主会话 RAG」搜索/抓取到的配图将跳过视觉模型的"
    "插图适用性筛选（仍会落库与展示）；请勿为凑数拉取大量无关图片。";
inline constexpr std::string_view kDeepModeNote =
    "\n\n【本轮回答模式：深度调研】请优先通过当前轮可用的计划、委派与检索工具协作完成求证；需要跨角色时按角色职责分工。"
    "需要联网时应充分检索并交叉核对要点；若已配置视觉模型，搜索/网页流程中的插图会经 AI 筛选是否适合作为知识类插图，"
    "可合理依赖筛选后的结果。";
inline constexpr std::string_view kKnowledgePreferenceNote =
    "\n\n【用户偏好】尽量使用当前轮知识库检索工具；具体短名选择以工具族提示和 schema 为准。";
inline constexpr std::string_view kWebPreferenceSearxng =
    "\n\n【用户偏好】尽量使用联网搜索；入口按 web-search 规则，明显无关时少用或不用。";
inline constexpr std::string_view kWebPreferenceSogou =
    "\n\n【用户偏好】尽量使用联网搜索；当前未启用 SearXNG，按搜狗 skill，明显无关时少用或不用。";
inline constexpr std::string_view kChoiceOnlyNote =
    "【本轮强制】用户最后一条仅有选择题选项字母。你必须仅用上方「本题外发原文」判对错并简短致谢；"
    "**不得**为处理会话历史中其它主题而调用检索或列目录类工具；紧邻历史中无关话题一律忽略。";

inline constexpr size_t kMaxBlockPreviews = 50;
// Deeper outline levels are indented as this one (headings stop at 6).
inline constexpr int32_t kMaxOutlineIndentLevel = 16;
inline constexpr size_t kBlockPreviewChars = 120;
inline constexpr size_t kAttachedDocMaxChars = 120'000;

// What the request sections are built from.
struct RequestSectionsInput {
  std::optional<std::string> current_doc_path;
  std::optional<std::vector<DocOutlineEntry>> doc_outline;
  std::optional<std::vector<DocBlockEntry>> doc_block_list;
  std::optional<std::vector<RagBackgroundDoc>> background_docs;
  std::optional<std::vector<std::string>> background_folders;
  std::optional<std::string> reply_mode;
  bool show_citations = true;
  bool prefer_knowledge_search = false;
  bool prefer_web_search = false;
  bool searxng_enabled = false;
  // The turn offers one of the knowledge tools Ka, Kr, Kc, Kt, Kd, Km.
  bool has_knowledge_tool = false;
};

std::string build_request_sections(const RequestSectionsInput& input);

// "库名/相对目录/" form: trimmed, backslashes to "/", no leading "/", one
// trailing "/"; none for the library root.
std::optional<std::string> normalize_background_folder(std::string_view folder);

// The note of a proposed plan waiting in an external channel session.
std::optional<std::string> pending_channel_plan_note(const std::optional<std::string>& session_id);

// "【本轮上下文】\n{context}\n\n{question}" (the question stamped with its send
// time); the question alone when the context is blank.
std::string compose_user_message_text(std::string_view turn_context, std::string_view question,
                                      const std::optional<std::string>& user_message_sent_at);

}  // namespace kyv::vector_store
