// Schema steps of tables whose rows belong to later subsystems. The library
// store creates them during its start-up; their owners call the same
// functions before they use the tables and add behaviour around them.
#pragma once

#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"

namespace kyv::tasks {
// tasks, task_session_links, task_prerequisites, transport_task_tracking and
// their indexes; adds tasks.outbound_snapshot when missing.
Result<void> ensure_task_schema(sqlite::Connection& conn);
}  // namespace kyv::tasks

namespace kyv::principal_directory {
// principals, principal_addresses, their indexes, then the trigram full-text
// table with its triggers (a failure there is logged and tolerated).
Result<void> ensure_principal_schema(sqlite::Connection& conn);
}  // namespace kyv::principal_directory

namespace kyv::system_notice {
Result<void> migrate_system_notices(const doc_store::AppHandle& app);
}  // namespace kyv::system_notice

namespace kyv::vector_store::index {
Result<void> migrate_file_index_meta(const doc_store::AppHandle& app);
// The change log of `chunks` and its triggers; emptied at every start.
Result<void> migrate_chunks_vec_log(const doc_store::AppHandle& app);
}  // namespace kyv::vector_store::index

namespace kyv::library_source_lifecycle {
// library_source_aliases and its index.
Result<void> migrate(const doc_store::AppHandle& app);
}  // namespace kyv::library_source_lifecycle

namespace kyv::channel_archive {
// The ledger table of one-shot migrations (app_one_shot_migrations).
Result<void> ensure_one_shot_migrations_table(sqlite::Connection& conn);
}  // namespace kyv::channel_archive
