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
#include "doc_store/settings.h"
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

std::atomic<std::uint64_t> g_file_opens{0};

// Open connections waiting to be lent again, per database file. A lent
// connection comes back when its user drops it; the cache keeps the most
// recently returned ones (at most kIdleLimit over all files, the oldest going
// first) so that a process that moves between data folders (tests) does not
// keep old files open. Idle connections are not counted as live: the import
// hold closes them (drain) under the same lock their return takes, so none
// survives into an import.
constexpr std::size_t kIdleLimit = 16;

struct IdleConnection {
  fs::path path;
  sqlite::Connection conn;
};

struct ConnectionCache {
  std::mutex mu;
  std::vector<IdleConnection> idle;  // guarded by mu; most recently returned last
};

ConnectionCache& connection_cache() {
  static auto* cache = new ConnectionCache;  // outlives every connection dropped at exit
  return *cache;
}

std::optional<sqlite::Connection> take_idle(const fs::path& path) {
  auto& cache = connection_cache();
  std::lock_guard lock(cache.mu);
  for (auto it = cache.idle.rbegin(); it != cache.idle.rend(); ++it) {
    if (it->path != path) continue;
    sqlite::Connection conn = std::move(it->conn);
    cache.idle.erase(std::next(it).base());
    return conn;
  }
  return std::nullopt;
}

// A returned connection: kept when it is clean and no import is under way,
// else closed. Its live token goes after the decision, so the importer that
// waits for no live connection also finds none idle.
void give_back(fs::path path, sqlite::Connection conn) {
  // Closes instead: never lend a half-done transaction or a live statement.
  if (!conn.is_open() || conn.in_transaction() || conn.has_statements()) return;
  auto& cache = connection_cache();
  {
    std::lock_guard lock(cache.mu);
    if (DB_IMPORT_HOLD.load()) return;
    conn.detach_all();
    cache.idle.push_back({std::move(path), std::move(conn)});
    if (cache.idle.size() > kIdleLimit) cache.idle.erase(cache.idle.begin());
  }
}

// Lends `conn` (opened for `path`): it returns to the cache when dropped.
sqlite::Connection lend(const fs::path& path, sqlite::Connection conn) {
  conn.return_to([path](sqlite::Connection back) { give_back(path, std::move(back)); });
  return conn;
}

// Start-up's one connection for its data file: while set on this thread,
// db_conn lends this connection (and takes it back on drop, transaction and
// all), so every migration step writes inside start-up's one transaction.
struct PinnedConnection {
  fs::path path;
  std::optional<sqlite::Connection> conn;
};
thread_local PinnedConnection* t_pinned = nullptr;

std::optional<sqlite::Connection> take_pinned(const fs::path& path) {
  PinnedConnection* pin = t_pinned;
  if (!pin || !pin->conn || pin->path != path) return std::nullopt;
  sqlite::Connection conn = std::move(*pin->conn);
  pin->conn.reset();
  conn.return_to([pin](sqlite::Connection back) { pin->conn.emplace(std::move(back)); });
  return conn;
}

void drain_idle_connections() {
  std::vector<IdleConnection> closing;
  auto& cache = connection_cache();
  {
    std::lock_guard lock(cache.mu);
    closing.swap(cache.idle);
  }
  // `closing` closes them here, outside the lock.
}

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

std::uint64_t db_file_open_count() { return g_file_opens.load(); }

void close_idle_connections() { drain_idle_connections(); }

Result<sqlite::Connection> open_db_file(const fs::path& path, int flags) {
  g_file_opens.fetch_add(1);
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
  if (auto pinned = take_pinned(path)) return std::move(*pinned);
  if (auto idle = take_idle(path)) {
    idle->attach(std::move(token));
    return lend(path, std::move(*idle));
  }
  KYV_TRY(auto conn, open_db_file(path, kAppOpenFlags));
  conn.attach(std::move(token));
  KYV_TRY_VOID(apply_sqlite_connection_pragmas(conn));
  return lend(path, std::move(conn));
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

Result<void> init_sqlite(const fs::path& db_file, const std::function<Result<void>()>& migrations) {
  KYV_TRY(auto token, count_live_unless_held());
  KYV_TRY(auto opened, open_db_file(db_file, kAppOpenFlags));
  opened.attach(std::move(token));
  KYV_TRY_VOID(apply_sqlite_connection_pragmas(opened));
  // One transaction for the base schema and every migration: a fresh file
  // gets its whole schema with one commit (one sync, not one per step); an
  // existing, current file only reads (each step checks before it writes),
  // so the deferred transaction never takes the write lock and nothing is
  // written. A failing step leaves the file as it was.
  PinnedConnection pin{db_file, std::move(opened)};
  sqlite::Connection& conn = *pin.conn;
  KYV_TRY_VOID(conn.exec("BEGIN DEFERRED"));
  auto body = [&]() -> Result<void> {
    KYV_TRY_VOID(conn.exec(base_schema_script()));
    KYV_TRY_VOID(ensure_channel_chat_read_last_opened_column(conn));
    KYV_TRY_VOID(tasks::ensure_task_schema(conn));
    if (!migrations) return ok();
    PinnedConnection* outer = std::exchange(t_pinned, &pin);
    auto r = migrations();
    t_pinned = outer;
    if (!pin.conn) return fail("start-up migration kept the database connection");
    return r;
  };
  auto r = body();
  if (r) r = pin.conn->exec("COMMIT");
  if (!r) {
    if (pin.conn && pin.conn->is_open() && pin.conn->in_transaction()) (void)pin.conn->exec("ROLLBACK");
    return r;
  }
  give_back(db_file, std::move(*pin.conn));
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
  drain_idle_connections();
  invalidate_settings_cache();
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
