#include "vector_store/storage.h"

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

}  // namespace kyv::vector_store::storage
