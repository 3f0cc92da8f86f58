// Recognising a damaged app database and rebuilding the chunk table.
#pragma once

#include <string_view>

#include "core/result.h"
#include "core/sqlite.h"

namespace kyv::vector_store::storage {

// True when the error text contains "malformed" in any letter case.
bool sqlite_error_is_malformed(std::string_view error);

// Drops `chunks`, its full-text table and triggers, and creates them empty
// again (with `start_char_offset` and the path index). Every chunk row is
// lost; `file_index_meta` is left alone. Stops at the first failing batch.
Result<void> rebuild_chunks_table_and_fts(sqlite::Connection& conn);

// Drops the full-text table and its triggers and creates them again.
Result<void> recreate_chunks_fts(sqlite::Connection& conn);

}  // namespace kyv::vector_store::storage
