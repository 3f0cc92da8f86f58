// The row format of the chunk table and the bookkeeping every index writer
// and reader shares.
//
// `chunks` holds one row per chunk: (id, source_id, path, text, embedding,
// start_char_offset). Within one (source_id, path) the chunk order is
// ascending id. `embedding` is the vector's elements in order, each an
// IEEE-754 single-precision float in little-endian byte order, 4 bytes per
// element, with no header: a vector of dimension d is 4 × d bytes.
//
// `file_index_meta` holds one content fingerprint per indexed (source_id,
// path): the 64-bit FNV-1a hash of the indexed text as 16 lowercase hex
// digits. A fingerprint only skips work while the path still has rows.
//
// Every function here works on a connection the caller opened with
// `doc_store::db_conn` (except `remove_indexed_path`, which opens its own),
// and reports failure as SQLite's text; nothing is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"
#include "md_embed_chunk/md_embed_chunk.h"

namespace kyv::vector_store::index {

// ---- embedding BLOB ---------------------------------------------------------

// The BLOB bytes of a vector (little-endian f32, no header).
std::string encode_embedding(std::span<const float> vector);
// The vector of BLOB bytes. Trailing bytes that do not make a whole float
// (no writer produces them) are ignored.
std::vector<float> decode_embedding(std::string_view bytes);
// Number of whole floats in a BLOB of |bytes| bytes.
inline size_t embedding_dimension(size_t bytes) { return bytes / 4; }

// ---- fingerprints -----------------------------------------------------------

// 16 lowercase hex digits of the FNV-1a 64-bit hash of the text's bytes.
std::string content_fingerprint(std::string_view text);
// The same digits for an FNV-1a hash computed elsewhere.
std::string fingerprint_hex(uint64_t hash);

// Upserts the fingerprint with the current time (whole Unix seconds).
Result<void> fingerprint_set(sqlite::Connection& conn, const std::string& source_id, const std::string& path,
                             const std::string& fingerprint);
Result<void> fingerprint_delete(sqlite::Connection& conn, const std::string& source_id, const std::string& path);

// True when the stored rows of the path are current: the stored fingerprint
// equals |fingerprint|, the path has rows, and (when |expected_header| is
// given and not empty) the first row's text begins with that header.
Result<bool> should_skip_unchanged_file_index(sqlite::Connection& conn, const std::string& source_id,
                                              const std::string& path, const std::string& fingerprint,
                                              const std::optional<std::string>& expected_header);

// The stored side of that decision, read before the text's fingerprint is
// known (so the reads can overlap the text's extraction). `matches` answers
// exactly what should_skip_unchanged_file_index answers for a fingerprint,
// including which read's error it reports.
class StoredIndexState {
 public:
  static StoredIndexState read(sqlite::Connection& conn, const std::string& source_id, const std::string& path,
                               const std::optional<std::string>& expected_header);
  Result<bool> matches(std::string_view fingerprint) const;

 private:
  Result<std::optional<std::string>> stored_ = std::optional<std::string>();
  Result<std::optional<int64_t>> rows_ = std::optional<int64_t>();
  Result<bool> header_ok_ = true;
};

// ---- rows ---------------------------------------------------------------------

// One stored row as read back for reuse: the embedding stays in its BLOB bytes.
struct StoredChunk {
  std::string text;
  std::string embedding;  // BLOB bytes, unchanged
  std::optional<int64_t> start_char_offset;
};

// One chunk to write: the text exactly as embedded (header included) and its
// start offset in characters of the source text (absent: NULL).
struct TitledChunk {
  std::string text;
  std::optional<int64_t> start_char_offset;
};

// The stored rows of a path in ascending id order. A NULL text or embedding
// fails the whole call.
Result<std::vector<StoredChunk>> load_existing_chunks(sqlite::Connection& conn, const std::string& source_id,
                                                      const std::string& path);

// Replaces every row of the path in one transaction: the first
// min(reuse_count, stored.size()) stored rows are written back with their
// stored bytes and offsets, then |chunks| with |vectors| (same count, else
// "embedding count mismatch: chunks={} embeddings={}" before any statement).
// On failure the path keeps exactly the rows it had.
Result<void> replace_path_chunks_transaction(sqlite::Connection& conn, const std::string& source_id,
                                             const std::string& path, const std::vector<StoredChunk>& stored,
                                             size_t reuse_count, const std::vector<TitledChunk>& chunks,
                                             const std::vector<std::vector<float>>& vectors);

// Deletes the rows under the reserved-source form (DELETE, then one plain
// INSERT per chunk with a NULL offset) that memory, entity and chat writers
// use, in one transaction. |texts| and |vectors| must have the same count.
Result<void> replace_rows_without_offsets(sqlite::Connection& conn, const std::string& source_id,
                                          const std::string& path, const std::vector<std::string>& texts,
                                          const std::vector<std::vector<float>>& vectors);

}  // namespace kyv::vector_store::index

namespace kyv::vector_store {

// The header put in front of every chunk of a titled text:
// "资料库：{label}\n标题：{title}\n\n" with a non-blank label, else
// "标题：{title}\n\n" (label and title trimmed).
std::string chunk_title_header(std::string_view title, const std::optional<std::string>& label);

// Each chunk with the header in front and its offset kept (the header counts
// neither in the offset nor toward the chunk length).
std::vector<index::TitledChunk> titled_chunks_with_offsets(const std::vector<md_embed_chunk::EmbedChunk>& chunks,
                                                           std::string_view title,
                                                           const std::optional<std::string>& label);

// Deletes the rows and the fingerprint of one (normalised) path on its own
// connection; the document's semantic card is left alone.
Result<void> remove_indexed_path(const doc_store::AppHandle& app, const std::string& source_id,
                                 const std::string& path);

}  // namespace kyv::vector_store
