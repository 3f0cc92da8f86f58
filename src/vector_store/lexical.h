// Full-text search over the chunk table (FTS5, trigram tokenizer, bm25
// ranking) and the attachment of its scores to the vector hits of the same
// chunks.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

namespace query {
// A match expression of double-quoted phrases, or nothing for a question
// with fewer than 3 usable characters.
std::optional<std::string> sanitize_fts_query(std::string_view text);
// bm25 values (negative, lower is better) scaled into [0, 1], best = 1.
std::vector<float> normalize_bm25_min_max(const std::vector<float>& values);
}  // namespace query

Result<std::vector<ChunkHit>> search_lexical_blocking(const doc_store::AppHandle& app, std::string match,
                                                      size_t limit);
// Runs the search on the task pool; records the stage "lexical".
Result<std::vector<ChunkHit>> search_lexical(const doc_store::AppHandle& app, std::string_view question, size_t limit);

void merge_lexical_into_paths(std::vector<ChunkHit>& memory, std::vector<ChunkHit>& entity,
                              std::vector<ChunkHit>& document, std::vector<ChunkHit> lexical);
void merge_lexical_into_one_path(std::vector<ChunkHit>& list, std::vector<ChunkHit> lexical);

}  // namespace kyv::vector_store
