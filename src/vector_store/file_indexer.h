// The index writer: library files, free texts of other subsystems and chat
// sessions become titled, embedded chunks. Unchanged content is skipped
// (fingerprint and header), only the chunks after the unchanged leading run
// are embedded again, and re-indexed documents get their semantic card.
//
// One call per (source id, normalised path) and one re-index per chat
// session run at a time (a process-wide keyed lock held for the whole
// call); other keys run in parallel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chat_store/chat_store.h"
#include "core/json.h"
#include "core/result.h"
#include "vector_store/chunk_hit.h"
#include "vector_store/index.h"
#include "vector_store/index_writer.h"

namespace kyv::vector_store {

inline constexpr size_t kChunkMaxChars = 500;
inline constexpr size_t kChunkOverlapChars = 50;
inline constexpr const char* kNoIndexableText = "未提取到可用于索引的文本（可能为扫描件或空文档）";

namespace index {

struct WriteOutcome {
  uint64_t reused = 0;
  uint64_t embedded = 0;
  bool unchanged = false;
};

// Keeps the stored rows of the leading chunks whose texts are unchanged and
// embeds the rest in one embedding call; nothing is written when every chunk
// equals its stored row.
Result<WriteOutcome> write_path_chunks_incremental(const AppHandle& app, const std::string& source_id,
                                                   const std::string& path, std::vector<TitledChunk> chunks);

}  // namespace index

// Text of a library file: derived Markdown for converted documents (direct
// extraction as the fallback), else direct extraction. Blocking.
Result<std::string> extract_text_for_rag_index_sync(const std::filesystem::path& base, const std::string& rel,
                                                    const std::filesystem::path& abs);

// One file of a library folder; succeeds for every outcome in which the file
// was dealt with (written, unchanged, skipped, emptied, placeholder card).
// The path must stay inside the folder.
Result<void> index_library_file(const AppHandle& app, const std::filesystem::path& base, const std::string& rel,
                                const std::string& source_id);
// Every path in order; a failed file gets a placeholder card; never fails.
Result<void> rag_index_paths(const AppHandle& app, const std::string& source_id, const std::string& base,
                             const std::vector<std::string>& paths);

// One free text under a source id and path (titled chunks, fingerprint).
Result<void> index_text_for_source(const AppHandle& app, const std::string& source_id, const std::string& path,
                                   const std::string& text, const std::optional<std::filesystem::path>& root);

// ---- chat sessions ------------------------------------------------------------

inline constexpr size_t kChatEmbedMaxMessages = 30;
inline constexpr size_t kChatEmbedMaxBytes = 8000;

std::string chat_message_embed_body(const chat_store::ChatMessage& message);
// The latest messages, oldest first, one "{speaker}: {body}\n" line each.
std::string format_chat_for_embed(const std::vector<chat_store::ChatMessage>& messages);
// Replaces the session's "__chat__" rows in one transaction (incognito and
// empty sessions change nothing).
Result<void> rag_index_chat_session(const AppHandle& app, const std::string& session_id);

struct ChatReindexSummary {
  uint32_t total_sessions = 0;
  uint32_t success_sessions = 0;
  uint32_t failed_sessions = 0;
};
Json to_json(const ChatReindexSummary& s);
Result<ChatReindexSummary> rag_reindex_all_chat_vectors(const AppHandle& app);

// Fills the index writer's `index_file` and `rag_index` slots.
void install_index_writer();

}  // namespace kyv::vector_store
