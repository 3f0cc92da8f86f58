#include "rag_turn/turn_request.h"

#include "core/utf8.h"

namespace kyv::vector_store {

std::optional<std::string> answer_mode_of(const std::optional<std::string>& reply_mode) {
  if (!reply_mode) return std::nullopt;
  const std::string_view mode = utf8::trim(*reply_mode);
  if (mode == "fast" || mode == "deep") return std::string(mode);
  return std::nullopt;
}

std::optional<std::string> trimmed_session_id(const std::optional<std::string>& session_id) {
  if (!session_id) return std::nullopt;
  const std::string_view id = utf8::trim(*session_id);
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

TurnDefaults apply_turn_defaults(const RagTurnRequest& request) {
  TurnDefaults d;
  d.answer_mode = answer_mode_of(request.reply_mode);
  d.show_citations = request.show_citations.value_or(true);
  d.continue_last = request.continue_last.value_or(false);
  d.prefer_knowledge_search = request.prefer_knowledge_search.value_or(false);
  d.prefer_web_search = request.prefer_web_search.value_or(false);
  d.enable_edit_tool = request.enable_edit_tool.value_or(false);
  d.enable_file_tools = request.enable_file_tools.value_or(true);
  if (request.history) d.history = *request.history;
  if (request.question_image_urls) {
    for (const auto& url : *request.question_image_urls) {
      const std::string_view trimmed = utf8::trim(url);
      if (!trimmed.empty()) d.image_urls.emplace_back(trimmed);
    }
  }
  d.has_images = !d.image_urls.empty();
  for (const auto& turn : d.history) {
    if (!turn.image_urls) continue;
    for (const auto& url : *turn.image_urls)
      if (!utf8::trim(url).empty()) d.has_images = true;
  }
  return d;
}

}  // namespace kyv::vector_store
