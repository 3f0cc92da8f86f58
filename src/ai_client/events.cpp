#include "ai_client/events.h"

#include "ai_client/hooks.h"
#include "platform/shell.h"

namespace kyv::ai_client {

void emit_event(const AppHandle& app, const char* name, const Json& payload) {
  if (!app.shell) return;
  try {
    app.shell->emit(name, payload);
  } catch (const std::exception&) {
    // A failed emission is dropped; the stream goes on.
  }
}

bool emit_rag_stream_text_deltas(const AppHandle& app, std::string_view request_id, bool emit,
                                 StreamingLlmOutputSanitizer& sanitizer, std::string_view content,
                                 std::string_view reasoning) {
  if (!reasoning.empty()) {
    std::string delta = sanitizer.push_reasoning_chunk(reasoning);
    if (emit && !delta.empty()) emit_event(app, kReasoningChunkEvent, Json::array({request_id, delta}));
  }
  if (content.empty()) return false;
  auto delta = sanitizer.push_content_chunk(content);
  if (emit) {
    if (!delta.thinking.empty()) emit_event(app, kReasoningChunkEvent, Json::array({request_id, delta.thinking}));
    if (!delta.visible.empty()) emit_event(app, kAnswerChunkEvent, Json::array({request_id, delta.visible}));
  }
  if (delta.visible.empty()) return false;
  hooks::emit_if_registered(app, request_id, delta.visible, sanitizer.emitted_visible());
  return true;
}

void emit_rag_answer_done_event(const AppHandle& app, std::string_view request_id, std::string answer,
                                bool is_continuation, Json sources, const std::optional<std::string>& reply_role,
                                std::vector<std::string> images, std::string thinking) {
  if (!sources.is_array()) sources = Json::array();
  hooks::rag_prepare_answer_and_sources_for_emit(request_id, answer, sources);
  Json image_list = Json::array();
  for (auto& image : images) image_list.push_back(std::move(image));
  Json payload = Json::array({request_id, std::move(answer), is_continuation, std::move(sources),
                              reply_role ? Json(*reply_role) : Json(nullptr), std::move(image_list),
                              std::move(thinking)});
  emit_event(app, kAnswerDoneEvent, payload);
}

void emit_rag_answer_error(const AppHandle& app, std::string_view request_id, std::string_view text) {
  emit_event(app, kAnswerErrorEvent, Json::array({request_id, text}));
}

void emit_rag_answer_cancelled(const AppHandle& app, std::string_view request_id) {
  emit_event(app, kAnswerCancelledEvent, Json(request_id));
}

}  // namespace kyv::ai_client
