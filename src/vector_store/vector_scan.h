// Cosine top-k scans over the chunk table: one pass filling the memory,
// entity and document lists at once, and one list over a source filter.
//
// The `reference` functions read every selected row from SQLite, in
// ascending id, and score it on the calling thread. They are the exact
// answer other scan forms are checked against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

// Rows scanned by the single-list scan.
struct ScanEntity {};
struct ScanSourceId {
  std::string source_id;
};
// "__memory__" rows whose path matches a LIKE pattern (no escape clause).
struct ScanMemoryPathLike {
  std::string pattern;
};
using ChunkCosineScan = std::variant<ScanEntity, ScanSourceId, ScanMemoryPathLike>;

struct ThreePaths {
  std::vector<ChunkHit> memory;
  std::vector<ChunkHit> entity;
  std::vector<ChunkHit> document;
};

inline constexpr float kScanThreshold = 0.5f;

std::optional<float> source_kind_boost_for(std::string_view source_id, std::string_view path);

// Offers a hit to a top list of at most k: replaces the lowest score (the
// first of equal lowest, under the total order of floats) only with a
// strictly greater one.
void push_top_cosine_hit(std::vector<ChunkHit>& top, ChunkHit hit, size_t k);

// Stable sort by score, highest first, under the total order of floats.
void sort_hits_by_score_desc(std::vector<ChunkHit>& hits);
// a < b under the total order of 32-bit floats (-0 < +0, NaN above all).
bool less_total_order(float a, float b);
// A query scans only with at least one component and a non-zero norm.
bool query_is_usable(const std::vector<float>& query);
// Fills every absent source boost from source_kind_boost_for.
void fill_source_boosts(std::vector<ChunkHit>& hits);

Result<ThreePaths> scan_chunks_three_paths_topk_cosine_blocking(const std::filesystem::path& db_file,
                                                                 std::vector<float> query, size_t k_memory,
                                                                 size_t k_entity, size_t k_document);
Result<std::vector<ChunkHit>> scan_chunks_topk_cosine_blocking(const std::filesystem::path& db_file,
                                                               std::vector<float> query, const ChunkCosineScan& scan,
                                                               size_t k, bool fill_source_boost);

namespace reference {
Result<ThreePaths> scan_three_paths(const std::filesystem::path& db_file, const std::vector<float>& query,
                                    size_t k_memory, size_t k_entity, size_t k_document);
Result<std::vector<ChunkHit>> scan_one(const std::filesystem::path& db_file, const std::vector<float>& query,
                                       const ChunkCosineScan& scan, size_t k, bool fill_source_boost);
}  // namespace reference

// Drops memory semantic-card hits whose card file is gone, deleting the
// card's rows (a failed deletion is only logged).
std::vector<ChunkHit> filter_stale_memory_semantic_hits(const doc_store::AppHandle& app, std::vector<ChunkHit> hits);

}  // namespace kyv::vector_store
