// The schema of kyveditor2.db and the migrations that bring an older file up
// to it. Every step is safe to repeat: CREATE ... IF NOT EXISTS, a column
// probe before each ADD COLUMN, rewrites that select only old-form values.
// There is no schema version number.
//
// The tables of later subsystems are created here too (their owners add
// behaviour, never a second DDL); see owned_schemas.h.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// The batch that init_sqlite runs on every start.
const char* base_schema_script();

// True when the table exists; false when it does not or the query fails.
bool sqlite_table_exists(sqlite::Connection& conn, const std::string& table);

// Adds channel_chat_read_state.last_opened_at when missing ("duplicate column
// name" from a racing ALTER counts as success).
Result<void> ensure_channel_chat_read_last_opened_column(sqlite::Connection& conn);
Result<void> ensure_chat_session_aigc_writes_table(sqlite::Connection& conn);

// Library store migrations.
Result<void> migrate_chunks_add_source_id(const AppHandle& app);
Result<void> migrate_chunks_start_char_offset(const AppHandle& app);
Result<void> migrate_chunks_lookup_indexes(const AppHandle& app);
Result<void> migrate_web_fetch_cache(const AppHandle& app);
Result<void> migrate_tasks(const AppHandle& app);
Result<void> migrate_timestamps_to_rfc3339(const AppHandle& app);
Result<void> migrate_host_epoch_seconds_timestamps(const AppHandle& app);
Result<void> migrate_principal_directory(const AppHandle& app);
Result<void> migrate_chunks_fts5(const AppHandle& app);
// The statements that create the chunk table's full-text index with its three
// triggers, and its path index (also used to rebuild them).
const char* chunks_fts_script();
const char* chunks_path_index_statement();
// The change log of the chunk table (`chunks_vec_log`, one row per changed
// chunk id, 0 for "everything changed") with its three triggers on `chunks`,
// which the in-memory vector cache follows.
const char* chunks_vec_log_script();

// Chat store migrations (their tables' rows belong to the chat session store).
Result<void> migrate_prompt_trace_and_session_prefs(const AppHandle& app);
Result<void> migrate_chat_session_prefs_role_id(const AppHandle& app);
Result<void> migrate_channel_inbox_events(const AppHandle& app);
Result<void> migrate_channel_chat_avatar_cache(const AppHandle& app);
Result<void> migrate_channel_chat_title_cache(const AppHandle& app);
Result<void> migrate_channel_chat_read_last_opened(const AppHandle& app);
Result<void> migrate_chat_sessions_channel_columns(const AppHandle& app);
Result<void> migrate_chat_sessions_raw_message_id(const AppHandle& app);
Result<void> migrate_chat_session_meta_incognito(const AppHandle& app);
Result<void> migrate_chat_session_meta_title_source(const AppHandle& app);
Result<void> migrate_chat_session_meta_archived(const AppHandle& app);

// The six channel columns of a message (transport_kind, channel_id,
// transport_session_id, chat_type, sender_id, sender_display_name) from the
// string members of its meta JSON object; never fails.
std::array<std::optional<std::string>, 6> chat_session_channel_columns_from_meta(
    const std::optional<std::string>& meta);

// An RFC 3339 UTC text of the instant, or nothing outside the years 0..9999.
std::optional<std::string> rfc3339_from_millis(int64_t millis);

}  // namespace kyv::doc_store
