#include "rag_turn/turn_context.h"

#include <fmt/format.h>

#include "channel_sender_context/channel_sender_context.h"
#include "core/utf8.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "prompt/agent_time.h"
#include "vector_store/background_docs.h"

namespace kyv::vector_store {
namespace {

void append_open_document(std::string& out, const RequestSectionsInput& in) {
  std::string doc = fmt::format("路径：{}\n", *in.current_doc_path);
  if (in.doc_outline && !in.doc_outline->empty()) {
    doc += "文档结构：\n";
    for (const auto& entry : *in.doc_outline) {
      // The level comes from outside: its indent is bounded.
      const int32_t level = std::clamp<int32_t>(entry.level, 1, kMaxOutlineIndentLevel);
      std::string indent;
      for (int32_t i = 1; i < level; ++i) indent += "  ";
      doc += fmt::format("{}{}\n", indent, entry.text);
    }
  }
  if (in.doc_block_list && !in.doc_block_list->empty()) {
    doc += "块编号与预览：\n";
    size_t shown = 0;
    for (const auto& block : *in.doc_block_list) {
      if (shown++ == kMaxBlockPreviews) break;
      doc += fmt::format("块{}: {}\n", block.index, utf8::prefix_chars(block.preview, kBlockPreviewChars));
    }
  }
  out += fmt::format("\n\n【当前文档】\n{}", doc);
}

// Documents carry the numbers the citation registry gives them: the k-th
// distinct seedable path is "（引用编号 k）", a repeat shows its first number.
void append_attached_documents(std::string& out, const RequestSectionsInput& in) {
  out += in.show_citations ? kAttachedDocsHeaderCited : kAttachedDocsHeaderPlain;
  const std::vector<std::string> numbered = seedable_background_paths(in.background_docs);
  for (const auto& doc : *in.background_docs) {
    const std::string_view title = utf8::trim(doc.path);
    if (title.empty()) continue;
    auto it = std::find(numbered.begin(), numbered.end(), title);
    if (in.show_citations && it != numbered.end()) {
      out += fmt::format("\n### {}（引用编号 {}）\n", title, (it - numbered.begin()) + 1);
    } else {
      out += fmt::format("\n### {}\n", title);
    }
    out += utf8::prefix_chars(doc.content, kAttachedDocMaxChars);
    if (utf8::char_count(doc.content) > kAttachedDocMaxChars) out += "\n…（正文过长已截断）";
    out += "\n";
  }
}

void append_folders(std::string& out, const std::vector<std::string>& folders) {
  out += kFoldersHeader;
  for (const auto& folder : folders) {
    if (auto normalized = normalize_background_folder(folder)) {
      out += fmt::format("\n- {}\n", *normalized);
    } else {
      out += "\n- （库根目录）\n";
    }
  }
}

}  // namespace

std::optional<std::string> normalize_background_folder(std::string_view folder) {
  std::string path(utf8::trim(folder));
  std::replace(path.begin(), path.end(), '\\', '/');
  const size_t first = path.find_first_not_of('/');
  if (first == std::string::npos) return std::nullopt;
  path.erase(0, first);
  if (!path.ends_with('/')) path += '/';
  return path;
}

std::string build_request_sections(const RequestSectionsInput& in) {
  std::string out;
  if (in.current_doc_path) append_open_document(out, in);
  if (in.background_docs && !in.background_docs->empty()) append_attached_documents(out, in);
  if (in.background_folders && !in.background_folders->empty()) append_folders(out, *in.background_folders);
  if (in.has_knowledge_tool && in.show_citations && count_seedable_background_docs(in.background_docs) == 0) {
    out += kCitationFormatNote;
  }
  const std::string_view mode = in.reply_mode ? utf8::trim(*in.reply_mode) : std::string_view();
  if (mode == "fast" || mode == "deep") {
    out += mode == "fast" ? kFastModeNote : kDeepModeNote;
    return out;
  }
  if (in.prefer_knowledge_search) out += kKnowledgePreferenceNote;
  if (in.prefer_web_search) out += in.searxng_enabled ? kWebPreferenceSearxng : kWebPreferenceSogou;
  return out;
}

std::optional<std::string> pending_channel_plan_note(const std::optional<std::string>& session_id) {
  if (!session_id) return std::nullopt;
  const std::string_view sid = utf8::trim(*session_id);
  if (sid.empty() || !plan_channel_revision::channel_session_is_external_transport(sid)) return std::nullopt;
  auto plan_id = plan_channel_revision::peek_channel_pending_plan(sid);
  if (!plan_id) return std::nullopt;
  return fmt::format(
      "【IM·待确认计划】本会话已登记 proposed 计划 planId={}（步骤已在上一条助手消息中发给用户）。"
      "用户本条消息由你按自然语言理解，**不要**用程序化口吻要求用户只发「确认/取消」固定词。"
      "若你判断用户已明确同意执行该计划，请调用工具 `Py`（`planId` 可省略，省略即本登记）；否则正常对话或引导澄清。",
      *plan_id);
}

std::string compose_user_message_text(std::string_view turn_context, std::string_view question,
                                      const std::optional<std::string>& user_message_sent_at) {
  std::string sent_at;
  if (user_message_sent_at && !utf8::trim(*user_message_sent_at).empty()) {
    sent_at = std::string(utf8::trim(*user_message_sent_at));
  } else {
    sent_at = agent::time::now_iso();
  }
  const std::string question_text = channel_sender_context::turn_content_for_model(question, sent_at);
  const std::string_view context = utf8::trim(turn_context);
  if (context.empty()) return question_text;
  return fmt::format("【本轮上下文】\n{}\n\n{}", context, question_text);
}

}  // namespace kyv::vector_store
