// The application database: where the data directory and `kyveditor2.db`
// are, how every operation gets its own connection, the library store's
// managed state, and the hold under which a backup import replaces the file.
//
// Each operation calls `db_conn`, uses the connection and drops it; the
// connection then goes back to a small cache of open connections per
// database file and is lent again to the next caller, so a hot path opens no
// file per call. The import hold closes the cached ones and refuses new ones.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/managed_state.h"
#include "core/result.h"
#include "core/sqlite.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::doc_store {

// What an operation needs of the running application: the shell (for its
// data directory and events) and the managed states. Either may be null in
// tests; operations that need a missing one fail with a text.
struct AppHandle {
  platform::Shell* shell = nullptr;
  ManagedStates* states = nullptr;
};

// The running watcher of the library root; dropping it stops the watching.
class LibraryWatcherGuard {
 public:
  virtual ~LibraryWatcherGuard() = default;
};

// One inline image held back from a document read, by request id.
struct DeferredImageItem {
  std::string placeholder;
  std::string src;
};

// The library store's managed state. Each field has a lock of its own; no
// operation holds two of them at once, except in the order library root,
// then deferred images.
struct AppState {
  std::mutex library_path_mu;
  std::optional<std::filesystem::path> library_path;  // guarded by library_path_mu

  std::mutex library_watcher_mu;
  std::unique_ptr<LibraryWatcherGuard> library_watcher;  // guarded by library_watcher_mu

  std::mutex deferred_images_mu;
  std::map<std::string, std::vector<DeferredImageItem>> deferred_images;  // guarded by deferred_images_mu

  std::mutex preview_cache_mu;
  std::map<std::string, Json> preview_cache;  // guarded by preview_cache_mu
  // Keys in insertion order and the total size of the cached contents, for
  // the size cap of the preview cache.
  std::vector<std::string> preview_cache_order;  // guarded by preview_cache_mu
  size_t preview_cache_bytes = 0;                // guarded by preview_cache_mu

  // Empties the preview cache: entries, order and size together.
  void clear_preview_cache() {
    std::lock_guard lock(preview_cache_mu);
    preview_cache.clear();
    preview_cache_order.clear();
    preview_cache_bytes = 0;
  }
};

// The registered AppState, or nullptr.
std::shared_ptr<AppState> app_state(const AppHandle& app);

inline constexpr const char* kDbFileName = "kyveditor2.db";
inline constexpr const char* kImportHoldText = "数据库正用于导入，请稍候";

// Set only by the backup's database replacement; while true db_conn refuses.
extern std::atomic<bool> DB_IMPORT_HOLD;

// KYVEDITOR_APP_DATA_DIR (trimmed, when not blank) or the shell's directory.
Result<std::filesystem::path> resolve_app_data_dir(const AppHandle& app);
Result<std::filesystem::path> doc_db_file_path(const AppHandle& app);

// A connection (read-write, create, busy timeout 8 s, WAL), lent from the
// cache of the data folder's database file or opened. Dropping it returns it
// to the cache (closed instead when it is inside a transaction or an import
// is under way); `close()` closes it. A user must not leave connection state
// behind (pragmas, attached files, temporary tables).
Result<sqlite::Connection> db_conn(const AppHandle& app);

// Closes the cached idle connections (the import, a data folder going away).
void close_idle_connections();

// How many times a database file has been opened by this process (every
// opener of this module): what the connection cache saves is measured by it.
std::uint64_t db_file_open_count();

// A connection to the existing database file at `path`, never creating it
// (a missing file fails with SQLite's open error), with db_conn's busy time-out
// and WAL, refused under the import hold and counted like db_conn, so that
// readers of a given file (the vector scans) cannot create a file or its log
// beside a database being swapped in.
Result<sqlite::Connection> open_existing_db(const std::filesystem::path& path);
Result<void> apply_sqlite_connection_pragmas(sqlite::Connection& conn);

// Opens the file and, in one transaction on one connection, runs the base
// schema script, adds the read-state column and the task tables, then
// `migrations`: while it runs, db_conn on this thread for this file lends
// that same connection, so the steps write inside the one transaction. Any
// failure rolls it all back. On a current file nothing is written.
Result<void> init_sqlite(const std::filesystem::path& db_file,
                         const std::function<Result<void>()>& migrations = {});

// Makes the file safe to replace. Called with DB_IMPORT_HOLD set: waits
// (bounded) for connections opened earlier to close, then checkpoints and
// truncates the write-ahead log.
Result<void> quiesce_sqlite_for_import(const AppHandle& app);
// Called by quiesce_sqlite_for_import before it checkpoints: holders of
// in-memory copies of database contents (the vector cache) drop them there.
void add_import_quiesce_listener(std::function<void()> listener);

// Connections opened through db_conn/open_existing_db/init_sqlite and not yet closed
// (counted from just before the import hold is checked).
int live_connection_count();

// Tests only: runs `hook` inside db_conn/init_sqlite right after the import
// hold was found clear and before the file is opened (null: none).
void set_after_hold_check_hook_for_test(void (*hook)());

// Opens `path` with the flags, creating the file with mode 0600 when it does
// not exist yet (SQLite gives its log files the same mode).
Result<sqlite::Connection> open_db_file(const std::filesystem::path& path, int flags);

}  // namespace kyv::doc_store
