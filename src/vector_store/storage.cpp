#include "vector_store/storage.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/schema.h"

namespace kyv::vector_store::storage {

namespace {
constexpr const char* kDropFts = R"SQL(
DROP TRIGGER IF EXISTS chunks_fts_ai;
DROP TRIGGER IF EXISTS chunks_fts_ad;
DROP TRIGGER IF EXISTS chunks_fts_au;
DROP TABLE IF EXISTS chunks_fts;
)SQL";

// Pages written per merge step: a step holds the write lock for about a
// tenth of a second.
constexpr int kMergePagesPerStep = 500;
// A bound on the loop should the index never report itself done.
constexpr int kMaxMergeSteps = 1'000'000;

// Distinct segment ids, found by skipping through the primary key rather
// than scanning every term row.
constexpr const char* kSegmentCountSql = R"SQL(
WITH RECURSIVE s(id) AS (
  SELECT (SELECT min(segid) FROM chunks_fts_idx)
  UNION ALL
  SELECT (SELECT min(segid) FROM chunks_fts_idx WHERE segid > s.id) FROM s WHERE s.id IS NOT NULL
) SELECT count(id) FROM s
)SQL";
}  // namespace

bool sqlite_error_is_malformed(std::string_view error) {
  return utf8::to_ascii_lower(error).find("malformed") != std::string::npos;
}

Result<void> recreate_chunks_fts(sqlite::Connection& conn) {
  return conn.exec(std::string(kDropFts) + doc_store::chunks_fts_script());
}

Result<void> rebuild_chunks_table_and_fts(sqlite::Connection& conn) {
  KYV_TRY_VOID(conn.exec(std::string(kDropFts) + R"SQL(
DROP TABLE IF EXISTS chunks;
CREATE TABLE IF NOT EXISTS chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, source_id TEXT NOT NULL DEFAULT '', path TEXT, text TEXT, embedding BLOB, start_char_offset INTEGER);
)SQL"));
  KYV_TRY_VOID(conn.exec(doc_store::chunks_path_index_statement()));
  KYV_TRY_VOID(recreate_chunks_fts(conn));
  // The new table reuses ids from 1: followers of the change log start over.
  KYV_TRY_VOID(conn.exec(doc_store::chunks_vec_log_script()));
  return conn.exec("INSERT INTO chunks_vec_log (chunk_id) VALUES (0);");
}

Result<int64_t> chunks_fts_segment_count(sqlite::Connection& conn) {
  KYV_TRY(auto n, conn.query_int64(kSegmentCountSql));
  return n.value_or(0);
}

namespace {
Result<int64_t> chunk_high_water_id(sqlite::Connection& conn) {
  KYV_TRY(auto high, conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM chunks"));
  return high.value_or(0);
}
}  // namespace

std::optional<ChunkWritePass> begin_chunk_write_pass(const doc_store::AppHandle& app) {
  auto conn = doc_store::db_conn(app);
  if (!conn) return std::nullopt;
  auto high = chunk_high_water_id(*conn);
  if (!high) return std::nullopt;
  return ChunkWritePass{*high};
}

Result<int> merge_chunks_fts(const doc_store::AppHandle& app) {
  int worked = 0;
  for (int step = 0; step < kMaxMergeSteps; ++step) {
    // A fresh connection per step: under a backup import's hold it is
    // refused, and no connection stays open across the import's wait.
    KYV_TRY(auto conn, doc_store::db_conn(app));
    sqlite3_int64 before = sqlite3_total_changes64(conn.raw());
    KYV_TRY_VOID(conn.execute("INSERT INTO chunks_fts(chunks_fts, rank) VALUES('merge', ?1)",
                                   static_cast<int64_t>(-kMergePagesPerStep)));
    // The index counts a step that merged anything as more than one change.
    if (sqlite3_total_changes64(conn.raw()) - before < 2) break;
    ++worked;
  }
  return worked;
}

void end_chunk_write_pass(const doc_store::AppHandle& app, const ChunkWritePass& pass) {
  auto due = [&]() -> Result<bool> {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto high, chunk_high_water_id(conn));
    KYV_TRY(auto rows, conn.query_int64("SELECT COUNT(*) FROM chunks"));
    int64_t written = high - pass.high_water_id;
    if (written <= 0 || written * 4 < rows.value_or(0)) return false;
    KYV_TRY(auto segments, chunks_fts_segment_count(conn));
    return segments > 1;
  }();
  Result<int> merged = 0;
  if (!due)
    merged = fail(due.error());
  else if (*due)
    merged = merge_chunks_fts(app);
  if (!merged) log::raw(fmt::format("[chunks_fts] merge after a write pass stopped: {}", merged.error()));
}

}  // namespace kyv::vector_store::storage
