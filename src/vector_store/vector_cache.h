// The chunk vectors kept in memory, one cache per database file, so that a
// scan reads 4 bytes per component instead of decoding every BLOB from
// SQLite. It answers exactly what the reference scans answer: same hits,
// same order, bit-identical scores, same errors.
//
// Consistency comes from the database: triggers on `chunks` log every
// changed id in `chunks_vec_log`. A scan opens one read transaction, reads
// the log head, brings the cache up to that head inside the transaction
// (changed rows re-read, removed ones dropped, a reset entry or a schema
// change reloading everything) and then selects and reads its hits in the
// same transaction. Without the log or its triggers (an imported older
// database before start-up ran again) scans use the reference.
//
// Layout: rows grouped by dimension (BLOB bytes / 4); within a group blocks
// of 16 rows stored component-major, so one vector step advances 16 rows by
// one component. Each lane adds products in component order, exactly as the
// scalar cosine does, so scores are bit-identical on every instruction set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "vector_store/vector_scan.h"

namespace kyv::vector_store::vector_cache {

Result<ThreePaths> scan_three_paths(const std::filesystem::path& db_file, const std::vector<float>& query,
                                    size_t k_memory, size_t k_entity, size_t k_document);
Result<std::vector<ChunkHit>> scan_one(const std::filesystem::path& db_file, const std::vector<float>& query,
                                       const ChunkCosineScan& scan, size_t k, bool fill_source_boost);

// The cosine score of every row (of one source id when given), in
// ascending id: rows of another dimension or a zero norm score 0, trailing
// BLOB bytes are ignored. Nothing when the cache cannot serve the database
// (no change log, or rows the reference could not read); the caller then
// reads the table itself.
struct TableScores {
  std::vector<std::string> paths;                 // path table
  std::vector<std::pair<uint32_t, float>> rows;  // (index into paths, score), ascending id
};
Result<std::optional<TableScores>> whole_table_scores(const std::filesystem::path& db_file,
                                                                 const std::vector<float>& query,
                                                                 const std::optional<std::string>& source_id);

// Forgets every cache (the next scan loads again).
void drop_all();

struct Stats {
  size_t rows = 0;          // live rows
  size_t vector_bytes = 0;  // bytes held for vectors (blocks included)
  size_t total_bytes = 0;   // vectors and per-row bookkeeping
};
// Loads or catches up the cache of the file and reports its size.
Result<Stats> stats(const std::filesystem::path& db_file);
// One streaming pass over the cache's vector bytes on the scan pool (a sum),
// the lower bound of a scan's time.
Result<double> stream_sum(const std::filesystem::path& db_file);

}  // namespace kyv::vector_store::vector_cache
