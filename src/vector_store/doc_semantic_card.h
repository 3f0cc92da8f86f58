// The document semantic card written after a library document's rows
// changed: a short knowledge card the chat model writes from an excerpt of
// the document, stored as a memory card, indexed and registered to the
// document's library source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::memory::semantic {

inline constexpr const char* kDocSemanticPromptKey = "memory_doc_semantic_system_prompt";
extern const char* const kDocSemanticBuiltinPrompt;
inline constexpr const char* kPlaceholderHeading = "## 文档索引未完成";

// min(12000, 3 × W / 10) characters for a context window of W characters.
uint64_t doc_card_excerpt_budget(uint64_t window_chars);
// "{label line}文档相对路径：{path}\n\n以下是文档内容片段（已清洗并按节截断，可能不含全文）：\n{excerpt}\n"
std::string doc_card_user_message(const std::optional<std::string>& label, const std::string& rel,
                                  const std::string& excerpt);
// "d-" + the identity without its "doc-" prefix.
std::string doc_card_id(const std::string& identity);

// Reuses a card file at least as new as the document (re-indexed and
// re-registered, no model call); otherwise generates, writes and registers a
// new card and starts the fact extraction. A placeholder card never counts
// as current.
Result<void> update_doc_semantic_card(const doc_store::AppHandle& app, const std::string& source_id,
                                      const std::string& rel, const std::string& text,
                                      const std::optional<std::string>& label,
                                      const std::optional<std::filesystem::file_time_type>& doc_mtime);

}  // namespace kyv::memory::semantic
