// The entry points of the index writer that the library store calls. The
// chunking and embedding work behind `index_file` and `rag_index` is
// installed by the index writer itself; until then both fail with
// "indexing is not available in this build".
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store {

using doc_store::AppHandle;

inline constexpr const char* kIndexingUnavailableText = "indexing is not available in this build";
inline constexpr const char* kSemanticCardsUnavailableText = "semantic memory cards are not available in this build";
inline constexpr const char* kEntityMemoryUnavailableText = "entity memory is not available in this build";

struct IndexWriterHooks {
  // Indexes one file of a folder under a source id (writes its
  // file_index_meta row and chunks; skips unchanged content).
  std::function<Result<void>(const AppHandle&, const std::filesystem::path& folder, const std::string& rel,
                             const std::string& source_id)>
      index_file;
  // Indexes a list of root-relative paths under a source id.
  std::function<Result<void>(const AppHandle&, const std::string& source_id, const std::string& root,
                             const std::vector<std::string>& paths)>
      rag_index;
  // Deletes the document card of an indexed file; failures are the caller's to log.
  std::function<Result<void>(const AppHandle&, const std::string& source_id, const std::string& path)>
      delete_doc_semantic_card;
  // Rewrites the front-matter title of a document card after a rename: true
  // when a card was patched, false when there is nothing to patch (empty
  // slot: false).
  std::function<Result<bool>(const AppHandle&, const std::string& identity_id, const std::string& old_path,
                             const std::string& new_path)>
      patch_doc_semantic_card_title;
  // Re-points the document references of entity cards after a rename; gives
  // the number of card files rewritten (empty slot: 0).
  std::function<Result<uint32_t>(const AppHandle&, const std::string& source_id, const std::string& old_path,
                                 const std::string& new_path, bool subtree)>
      entity_repoint_doc_ids_after_rename;

  // --- Memory cards and entity memory, which sit above this module. Empty
  // slots: the card operations fail with kSemanticCardsUnavailableText, the
  // entity scan with kEntityMemoryUnavailableText, the card body is empty
  // (no model call) and the fact extraction does nothing.
  // Writes the document card "## 文档索引未完成" with the reason, and
  // registers it for the source.
  std::function<Result<void>(const AppHandle&, const std::string& source_id, const std::string& rel,
                             const std::string& reason)>
      write_doc_semantic_index_placeholder;
  // Writes a card file with its front matter and re-indexes it; gives the
  // card's memory-relative path. A failed re-index restores the old file.
  std::function<Result<std::string>(const AppHandle&, const std::filesystem::path& card_file,
                                    const std::string& card_id, const std::string& kind, const std::string& rel,
                                    const std::string& body)>
      write_and_reindex_semantic_card;
  // Re-indexes one memory file (memory directory, memory-relative path).
  std::function<Result<void>(const AppHandle&, const std::filesystem::path& memory_dir, const std::string& rel)>
      index_memory_file;
  // The card body from one background chat request; empty on failure.
  std::function<std::string(const AppHandle&, const std::string& user_text, const std::string& prompt_key,
                            const std::string& builtin_system_prompt)>
      generate_semantic_card_body;
  // Links the document to the entity cards named in its text.
  std::function<Result<void>(const AppHandle&, const std::string& source_id, const std::string& rel,
                             const std::string& text)>
      entity_scan_document_internal;
  // Starts the document fact extraction (card path, document path, excerpt).
  std::function<void(const AppHandle&, const std::string& card_path, const std::string& rel,
                     const std::string& excerpt)>
      doc_fact_auto_extract;
};
// The installed hooks (a copy; empty slots stay empty).
IndexWriterHooks index_writer_hooks();
void update_index_writer_hooks(const std::function<void(IndexWriterHooks&)>& edit);

Result<void> index_file(const AppHandle& app, const std::filesystem::path& folder, const std::string& rel,
                        const std::string& source_id);
Result<void> rag_index(const AppHandle& app, const std::string& source_id, const std::string& root,
                       const std::vector<std::string>& paths);

// Deletes the chunks of each (normalised) path under the source id, with its
// fingerprint and document card (failures of those two are only printed).
// Stops at the first failed row deletion; earlier paths stay removed.
Result<void> rag_remove_paths(const AppHandle& app, const std::string& source_id,
                              const std::vector<std::string>& paths);

}  // namespace kyv::vector_store
