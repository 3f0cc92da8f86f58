#include "doc_store/app_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "core/utf8.h"
#include "doc_store/owned_schemas.h"
#include "doc_store/schema.h"
#include "doc_store/text_util.h"
#include "platform/shell.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;

std::atomic<bool> DB_IMPORT_HOLD{false};

namespace {

constexpr int kBusyTimeoutMs = 8000;
constexpr int kQuiesceAttempts = 6;
constexpr auto kQuiescePause = std::chrono::milliseconds(150);

std::atomic<int> g_live_connections{0};
std::atomic<void (*)()> g_after_hold_check{nullptr};

// A connection counted as live, held by the connection once it is open and
// released with it (or at once when opening fails).
using LiveToken = std::shared_ptr<void>;

// Counts a new connection as live, then checks the import hold. The order
// matters: the importer sets the hold first and then waits for the count to
// reach zero, so whichever of the two comes second sees the other. Checking
// the hold before counting would leave a window in which the importer sees
// no connection while this one is about to open the file.
Result<LiveToken> count_live_unless_held() {
  g_live_connections.fetch_add(1);
  LiveToken token(nullptr, [](void*) { g_live_connections.fetch_sub(1); });
  if (DB_IMPORT_HOLD.load()) return fail(kImportHoldText);  // the token uncounts
  if (auto hook = g_after_hold_check.load()) hook();
  return token;
}

constexpr int kAppOpenFlags =
    sqlite::kOpenReadWrite | sqlite::kOpenCreate | sqlite::kOpenUri | sqlite::kOpenNoMutex;

}  // namespace

std::shared_ptr<AppState> app_state(const AppHandle& app) {
  if (!app.states) return nullptr;
  return app.states->get<AppState>();
}

Result<fs::path> resolve_app_data_dir(const AppHandle& app) {
  if (const char* raw = std::getenv("KYVEDITOR_APP_DATA_DIR")) {
    std::string_view value(raw);
    if (utf8::is_valid(value)) {
      auto trimmed = utf8::trim(value);
      if (!trimmed.empty()) return fs::path(std::string(trimmed));
    }
  }
  if (!app.shell) return fail("app data directory unavailable: no shell");
  return app.shell->app_local_data_dir();
}

Result<fs::path> doc_db_file_path(const AppHandle& app) {
  KYV_TRY(auto dir, resolve_app_data_dir(app));
  return dir / kDbFileName;
}

Result<sqlite::Connection> open_db_file(const fs::path& path, int flags) {
  if ((flags & sqlite::kOpenCreate) != 0) {
    // Create the file ourselves so it starts private; a missing folder is
    // left for SQLite to report in its own words.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  return sqlite::Connection::open(path, flags);
}

Result<void> apply_sqlite_connection_pragmas(sqlite::Connection& conn) {
  KYV_TRY_VOID(conn.set_busy_timeout(kBusyTimeoutMs));
  KYV_TRY(auto stmt, conn.prepare("PRAGMA journal_mode=WAL"));
  KYV_TRY(bool row, stmt.step());
  (void)row;  // the mode text is read and ignored
  return ok();
}

Result<sqlite::Connection> db_conn(const AppHandle& app) {
  KYV_TRY(auto token, count_live_unless_held());
  KYV_TRY(auto path, doc_db_file_path(app));
  KYV_TRY(auto conn, open_db_file(path, kAppOpenFlags));
  conn.attach(std::move(token));
  KYV_TRY_VOID(apply_sqlite_connection_pragmas(conn));
  return conn;
}

Result<sqlite::Connection> open_existing_db(const fs::path& path) {
  KYV_TRY(auto token, count_live_unless_held());
  KYV_TRY(auto conn, open_db_file(path, kAppOpenFlags & ~sqlite::kOpenCreate));
  conn.attach(std::move(token));
  KYV_TRY_VOID(apply_sqlite_connection_pragmas(conn));
  return conn;
}

int live_connection_count() { return g_live_connections.load(); }

void set_after_hold_check_hook_for_test(void (*hook)()) { g_after_hold_check.store(hook); }

Result<void> init_sqlite(const fs::path& db_file) {
  KYV_TRY(auto token, count_live_unless_held());
  KYV_TRY(auto conn, open_db_file(db_file, kAppOpenFlags));
  conn.attach(std::move(token));
  KYV_TRY_VOID(apply_sqlite_connection_pragmas(conn));
  KYV_TRY_VOID(conn.exec(base_schema_script()));
  KYV_TRY_VOID(ensure_channel_chat_read_last_opened_column(conn));
  KYV_TRY_VOID(tasks::ensure_task_schema(conn));
  return ok();
}

namespace {
Result<void> checkpoint_once(const fs::path& path) {
  KYV_TRY(auto conn, sqlite::Connection::open(path, sqlite::kOpenReadWrite | sqlite::kOpenCreate));
  KYV_TRY_VOID(apply_sqlite_connection_pragmas(conn));
  KYV_TRY_VOID(conn.exec("PRAGMA locking_mode=EXCLUSIVE; PRAGMA wal_checkpoint(TRUNCATE);"));
  return conn.close();
}
}  // namespace

namespace {
struct QuiesceListeners {
  std::mutex mu;
  std::vector<std::function<void()>> listeners;  // guarded by mu
};
QuiesceListeners& quiesce_listeners() {
  static QuiesceListeners l;
  return l;
}
}  // namespace

void add_import_quiesce_listener(std::function<void()> listener) {
  auto& l = quiesce_listeners();
  std::lock_guard lock(l.mu);
  l.listeners.push_back(std::move(listener));
}

Result<void> quiesce_sqlite_for_import(const AppHandle& app) {
  {
    std::vector<std::function<void()>> listeners;
    {
      auto& l = quiesce_listeners();
      std::lock_guard lock(l.mu);
      listeners = l.listeners;
    }
    for (const auto& listener : listeners) listener();
  }
  KYV_TRY(auto path, doc_db_file_path(app));
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return ok();
  std::string last_error;
  for (int attempt = 1; attempt <= kQuiesceAttempts; ++attempt) {
    // A connection opened before the hold could still write into the file
    // being replaced, or recreate its log beside the new one: wait for none.
    int live = live_connection_count();
    if (live > 0) {
      last_error = fmt::format("{} database connection(s) still open", live);
    } else {
      auto r = checkpoint_once(path);
      if (r) return ok();
      last_error = r.error();
    }
    if (attempt < kQuiesceAttempts) std::this_thread::sleep_for(kQuiescePause);
  }
  return fail(fmt::format("数据库仍被占用，无法在导入前释放连接（已重试 {} 次）: {}",
                          kQuiesceAttempts, last_error));
}

}  // namespace kyv::doc_store
