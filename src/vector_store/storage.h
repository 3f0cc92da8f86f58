// Recognising a damaged app database, rebuilding the chunk table, and
// keeping its full-text index merged after bulk writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"

namespace kyv::vector_store::storage {

// True when the error text contains "malformed" in any letter case.
bool sqlite_error_is_malformed(std::string_view error);

// Drops `chunks`, its full-text table and triggers, and creates them empty
// again (with `start_char_offset` and the path index). Every chunk row is
// lost; `file_index_meta` is left alone. Stops at the first failing batch.
Result<void> rebuild_chunks_table_and_fts(sqlite::Connection& conn);

// Drops the full-text table and its triggers and creates them again.
Result<void> recreate_chunks_fts(sqlite::Connection& conn);

// Every write transaction leaves the full-text index one more segment, and the
// index's own merging keeps a dozen or so of them on a large library; each
// costs every query a lookup per token, which doubles the time of a typical
// question. A write pass that wrote at least a quarter of the chunk rows (a
// first index of a library, a re-index of every chat) therefore merges the
// index into one segment when it ends. Smaller passes leave it alone, so the
// rewrite, which costs in proportion to the whole index, stays amortised.
struct ChunkWritePass {
  int64_t high_water_id = 0;  // the largest chunk id when the pass began
};

// Nothing when the chunk table cannot be read; such a pass never merges.
std::optional<ChunkWritePass> begin_chunk_write_pass(const doc_store::AppHandle& app);

// Merges when the pass qualifies. Maintenance only: a failure is logged and
// the index stays as it was, fully usable.
void end_chunk_write_pass(const doc_store::AppHandle& app, const ChunkWritePass& pass);

// Merges the full-text index into one segment in steps of bounded size, each
// its own transaction on its own connection, so other writers get in between
// and a backup import's hold stops it (the remaining merge waits for the next
// pass). Gives the number of steps that did work.
Result<int> merge_chunks_fts(const doc_store::AppHandle& app);

// The number of segments of the full-text index.
Result<int64_t> chunks_fts_segment_count(sqlite::Connection& conn);

}  // namespace kyv::vector_store::storage
