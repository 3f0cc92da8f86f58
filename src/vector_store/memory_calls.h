// The memory and entity operations the index writer calls, through its hook
// slots, with the answers of an empty slot.
#pragma once

#include "vector_store/index_writer.h"

namespace kyv::vector_store::memory_calls {

inline Result<void> write_doc_semantic_index_placeholder(const AppHandle& app, const std::string& source_id,
                                                         const std::string& rel, const std::string& reason) {
  auto h = index_writer_hooks();
  if (!h.write_doc_semantic_index_placeholder) return fail(kSemanticCardsUnavailableText);
  return h.write_doc_semantic_index_placeholder(app, source_id, rel, reason);
}

inline Result<std::string> write_and_reindex_semantic_card(const AppHandle& app,
                                                           const std::filesystem::path& card_file,
                                                           const std::string& card_id, const std::string& kind,
                                                           const std::string& rel, const std::string& body) {
  auto h = index_writer_hooks();
  if (!h.write_and_reindex_semantic_card) return fail(kSemanticCardsUnavailableText);
  return h.write_and_reindex_semantic_card(app, card_file, card_id, kind, rel, body);
}

inline Result<void> index_memory_file(const AppHandle& app, const std::filesystem::path& memory_dir,
                                      const std::string& rel) {
  auto h = index_writer_hooks();
  if (!h.index_memory_file) return fail(kSemanticCardsUnavailableText);
  return h.index_memory_file(app, memory_dir, rel);
}

inline std::string generate_semantic_card_body(const AppHandle& app, const std::string& user_text,
                                               const std::string& prompt_key, const std::string& builtin_prompt) {
  auto h = index_writer_hooks();
  if (!h.generate_semantic_card_body) return {};
  return h.generate_semantic_card_body(app, user_text, prompt_key, builtin_prompt);
}

inline Result<void> entity_scan_document_internal(const AppHandle& app, const std::string& source_id,
                                                  const std::string& rel, const std::string& text) {
  auto h = index_writer_hooks();
  if (!h.entity_scan_document_internal) return fail(kEntityMemoryUnavailableText);
  return h.entity_scan_document_internal(app, source_id, rel, text);
}

inline void doc_fact_auto_extract(const AppHandle& app, const std::string& card_path, const std::string& rel,
                                  const std::string& excerpt) {
  auto h = index_writer_hooks();
  if (h.doc_fact_auto_extract) h.doc_fact_auto_extract(app, card_path, rel, excerpt);
}

}  // namespace kyv::vector_store::memory_calls
