// The two long diagram references, handed to prompts only when the chat
// model's context window is large (at least 128,000 characters). The texts
// are skills read through get_skill_text, so a published text with content
// would replace the compiled-in one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "doc_store/app_db.h"

namespace kyv::skills {

inline constexpr std::string_view kMermaidReferenceId = "shared/mermaid-writer-reference-11-14-0";
inline constexpr std::string_view kExcalidrawReferenceId = "shared/excalidraw-skeleton-reference-1-0";
inline constexpr uint64_t kReferenceMinContextChars = 128000;

// Only for the role "writer" exactly; the window is not read for other roles.
std::optional<std::string> writer_mermaid_extended_reference(const doc_store::AppHandle& app,
                                                             std::string_view role_id);
std::optional<std::string> mermaid_editor_ai_extended_reference(const doc_store::AppHandle& app);
std::optional<std::string> excalidraw_editor_ai_extended_reference(const doc_store::AppHandle& app);

}  // namespace kyv::skills
