#include "skills/diagram_references.h"

#include "ai_config/limits.h"
#include "core/utf8.h"
#include "skills/texts.h"

namespace kyv::skills {

namespace {

std::optional<std::string> reference_if_window_allows(const doc_store::AppHandle& app, std::string_view id) {
  if (ai_config::get_context_window_chars_for_capability(app, ai_config::AiCapability::Chat) <
      kReferenceMinContextChars) {
    return std::nullopt;
  }
  auto text = get_skill_text(app, id);
  if (!text) return std::nullopt;
  auto trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> writer_mermaid_extended_reference(const doc_store::AppHandle& app,
                                                             std::string_view role_id) {
  if (role_id != "writer") return std::nullopt;
  return reference_if_window_allows(app, kMermaidReferenceId);
}

std::optional<std::string> mermaid_editor_ai_extended_reference(const doc_store::AppHandle& app) {
  return reference_if_window_allows(app, kMermaidReferenceId);
}

std::optional<std::string> excalidraw_editor_ai_extended_reference(const doc_store::AppHandle& app) {
  return reference_if_window_allows(app, kExcalidrawReferenceId);
}

}  // namespace kyv::skills
