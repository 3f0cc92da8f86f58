#include <sys/stat.h>

#include "doc_store/schema.h"
#include "fixture.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Every table, index and trigger with its SQL, for before/after comparisons.
std::string schema_dump(sqlite::Connection& c) {
  auto stmt = c.prepare("SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY name");
  std::string out;
  while (*stmt->step()) out += stmt->column_text(0) + "\n";
  return out;
}

TEST_F(StoreTest, DataDirectoryOverrideIsTrimmedAndBlankIsIgnored) {
  struct Case {
    std::optional<std::string> value;
    fs::path expected;
  };
  const Case cases[] = {
      {"  /tmp/x-data \t", "/tmp/x-data"},
      {"\u3000/tmp/y\u3000", "/tmp/y"},
      {"   ", env_.root() / "shell-data"},
      {std::nullopt, env_.root() / "shell-data"},
  };
  for (const auto& c : cases) {
    env_.set("KYVEDITOR_APP_DATA_DIR", c.value);
    auto dir = resolve_app_data_dir(app_);
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, c.expected) << c.value.value_or("<unset>");
  }
}

TEST_F(StoreTest, DbConnRefusesDuringImportHoldWithoutTouchingTheFile) {
  fs::create_directories(env_.app_data());
  int live = live_connection_count();
  DB_IMPORT_HOLD = true;
  auto conn = db_conn(app_);
  auto init = init_sqlite(db_file());
  DB_IMPORT_HOLD = false;
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error(), "数据库正用于导入，请稍候");
  ASSERT_FALSE(init);
  EXPECT_EQ(init.error(), "数据库正用于导入，请稍候");
  EXPECT_FALSE(fs::exists(db_file()));
  EXPECT_EQ(live_connection_count(), live);  // a refused open is not left counted
}

// An import that starts while a connection has passed the hold check but
// not yet opened the file must see that connection, or it would replace
// the file under it.
int g_live_seen_by_import = -1;
void import_starts_now() {
  DB_IMPORT_HOLD = true;
  g_live_seen_by_import = live_connection_count();
}

TEST_F(StoreTest, AnImportStartingMidOpenSeesTheOpeningConnection) {
  ASSERT_TRUE(init_app_data(app_));
  int live = live_connection_count();
  set_after_hold_check_hook_for_test(import_starts_now);
  auto conn = db_conn(app_);
  set_after_hold_check_hook_for_test(nullptr);
  DB_IMPORT_HOLD = false;
  ASSERT_TRUE(conn) << conn.error();
  EXPECT_EQ(g_live_seen_by_import, live + 1);
  EXPECT_EQ(live_connection_count(), live + 1);
  ASSERT_TRUE(conn->close());
  EXPECT_EQ(live_connection_count(), live);
}

// A dropped connection is lent to the next caller instead of closing; one
// inside a transaction is not; the import hold closes the cached ones and
// closes what comes back while it is set.
TEST_F(StoreTest, ConnectionsAreLentAgainUntilAnImportHoldsTheFile) {
  ASSERT_TRUE(init_app_data(app_));
  close_idle_connections();
  sqlite3* first = nullptr;
  {
    auto c = db_conn(app_);
    ASSERT_TRUE(c) << c.error();
    first = c->raw();
  }
  const auto opens = db_file_open_count();
  {
    auto again = db_conn(app_);
    EXPECT_EQ(again->raw(), first);
    auto second = db_conn(app_);  // the cached one is taken: a new file open
    EXPECT_NE(second->raw(), first);
    EXPECT_EQ(db_file_open_count(), opens + 1);
  }
  {
    auto c = db_conn(app_);
    ASSERT_TRUE(c->exec("BEGIN; INSERT INTO ai_config (key, value) VALUES ('half', 'done');"));
  }
  for (int i = 0; i < 3; ++i) {
    auto c = db_conn(app_);
    EXPECT_FALSE(c->in_transaction());
    EXPECT_EQ(*c->query_text("SELECT value FROM ai_config WHERE key = 'half'"), std::nullopt);
  }

  const int live = live_connection_count();
  auto held = db_conn(app_);
  DB_IMPORT_HOLD = true;
  EXPECT_FALSE(quiesce_sqlite_for_import(app_));  // `held` is still open
  held = Result<sqlite::Connection>(fail(std::string("dropped")));  // returned under the hold: closed
  EXPECT_TRUE(quiesce_sqlite_for_import(app_));
  DB_IMPORT_HOLD = false;
  EXPECT_EQ(live_connection_count(), live);
  const auto before = db_file_open_count();
  auto fresh = db_conn(app_);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(db_file_open_count(), before + 1);  // nothing was left cached
}

TEST_F(StoreTest, DbConnDoesNotCreateTheDataDirectory) {
  auto conn = db_conn(app_);
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().find("unable to open"), std::string::npos) << conn.error();
  EXPECT_FALSE(fs::exists(env_.app_data()));
}

TEST_F(StoreTest, InitCreatesPrivateDirectoryAndWalDatabaseWithEveryTable) {
  ASSERT_TRUE(init_app_data(app_));
  EXPECT_EQ(mode_of(env_.app_data()), 0700u);
  EXPECT_EQ(mode_of(db_file()), 0600u);
  auto c = db_conn(app_);
  ASSERT_TRUE(c);
  EXPECT_EQ(**c->query_text("PRAGMA journal_mode"), "wal");
  for (const char* table :
       {"library", "documents", "index_files", "library_recent_files", "ai_config", "chunks", "doc_identities",
        "doc_card_sources", "chat_sessions", "chat_session_meta", "channel_inbox_events", "channel_chat_read_state",
        "chat_session_aigc_writes", "chunks_fts", "web_fetch_cache", "library_source_aliases", "tasks",
        "task_session_links", "task_prerequisites", "transport_task_tracking", "prompt_assembly_trace",
        "chat_session_prefs", "channel_chat_avatar_cache", "channel_chat_title_cache", "principals",
        "principal_addresses", "principals_fts", "system_notices", "app_one_shot_migrations", "file_index_meta"}) {
    EXPECT_TRUE(c->query_int64("SELECT 1 FROM sqlite_master WHERE name = ?1", table)->has_value()) << table;
  }
  // The system library layout is laid out too.
  EXPECT_TRUE(fs::is_directory(env_.app_data() / "system-library" / "AIGC" / "writes"));
}

TEST_F(StoreTest, ExistingOverrideDirectoryKeepsItsMode) {
  fs::create_directories(env_.app_data());
  fs::permissions(env_.app_data(), fs::perms(0755), fs::perm_options::replace);
  ASSERT_TRUE(init_app_data(app_));
  EXPECT_EQ(mode_of(env_.app_data()), 0755u);
}

TEST_F(StoreTest, SecondInitChangesNoSchemaAndResetsState) {
  ASSERT_TRUE(init_app_data(app_));
  std::string before;
  {
    auto c = db_conn(app_);
    before = schema_dump(*c);
  }
  {
    std::lock_guard lock(state_->preview_cache_mu);
    state_->preview_cache["k"] = Json::object();
  }
  {
    std::lock_guard lock(state_->deferred_images_mu);
    state_->deferred_images["r"].push_back({"p", "s"});
  }
  ASSERT_TRUE(init_app_data(app_));
  auto c = db_conn(app_);
  EXPECT_EQ(schema_dump(*c), before);
  EXPECT_TRUE(state_->preview_cache.empty());
  EXPECT_TRUE(state_->deferred_images.empty());
}

TEST_F(StoreTest, StoredRootThatIsNotAFolderIsDroppedAtStartup) {
  ASSERT_TRUE(init_app_data(app_));
  kyv::testing::write_file(env_.root() / "plain-file", "x");
  {
    auto c = db_conn(app_);
    ASSERT_TRUE(c->execute("INSERT OR REPLACE INTO library (key, value) VALUES ('library_path', ?1)",
                           (env_.root() / "plain-file").string()));
  }
  ASSERT_TRUE(init_app_data(app_));
  EXPECT_FALSE(state_->library_path.has_value());
  auto c = db_conn(app_);
  EXPECT_FALSE(c->query_text("SELECT value FROM library WHERE key='library_path'")->has_value());
}

TEST_F(StoreTest, StoredRootIsLoadedAndBackgroundSetupStartsWithoutPurge) {
  fs::create_directories(library());
  ASSERT_TRUE(init_app_data(app_));
  {
    auto c = db_conn(app_);
    ASSERT_TRUE(c->execute("INSERT OR REPLACE INTO library (key, value) VALUES ('library_path', ?1)",
                           library().string()));
  }
  std::mutex mu;
  std::condition_variable cv;
  std::optional<bool> purge_seen;
  update_hooks([&](Hooks& h) {
    h.library_background_setup = [&](const AppHandle&, const fs::path&, bool purge) {
      std::lock_guard lock(mu);
      purge_seen = purge;
      cv.notify_all();
    };
  });
  ASSERT_TRUE(init_app_data(app_));
  EXPECT_EQ(state_->library_path, library());
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return purge_seen.has_value(); }));
  EXPECT_FALSE(*purge_seen);
}

TEST_F(StoreTest, FailingSchemaStepEndsInitWithItsText) {
  fs::create_directories(env_.app_data());
  kyv::testing::write_file(db_file(), std::string(4096, 'x'));
  auto r = init_app_data(app_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not a database"), std::string::npos) << r.error();
  EXPECT_FALSE(state_->library_path.has_value());
}

TEST_F(StoreTest, QuiesceWithoutDatabaseFileSucceeds) { EXPECT_TRUE(quiesce_sqlite_for_import(app_)); }

TEST_F(StoreTest, QuiesceWaitsForOpenConnectionsThenCheckpoints) {
  ASSERT_TRUE(init_app_data(app_));
  auto early = db_conn(app_);  // opened before the hold
  ASSERT_TRUE(early);
  ASSERT_TRUE(early->execute("INSERT INTO ai_config (key, value) VALUES ('a', 'b')"));
  DB_IMPORT_HOLD = true;
  auto busy = quiesce_sqlite_for_import(app_);
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().starts_with("数据库仍被占用，无法在导入前释放连接（已重试 6 次）: ")) << busy.error();
  EXPECT_NE(busy.error().find("still open"), std::string::npos);

  ASSERT_TRUE(early->close());
  auto done = quiesce_sqlite_for_import(app_);
  DB_IMPORT_HOLD = false;
  ASSERT_TRUE(done) << done.error();
  std::error_code ec;
  auto wal = fs::path(db_file().string() + "-wal");
  EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal, ec) == 0);
  // The row written before the hold is in the main file.
  auto raw = sqlite::Connection::open(db_file(), sqlite::kOpenReadOnly);
  ASSERT_TRUE(raw);
  EXPECT_EQ(**raw->query_text("SELECT value FROM ai_config WHERE key='a'"), "b");
}

TEST_F(StoreTest, ReleaseImportFileLocksKeepsRootAndDropsWatcher) {
  struct Watcher : LibraryWatcherGuard {
    explicit Watcher(bool* dropped) : dropped(dropped) {}
    ~Watcher() override { *dropped = true; }
    bool* dropped;
  };
  bool dropped = false;
  int released = 0;
  state_->library_path = library();
  state_->library_watcher = std::make_unique<Watcher>(&dropped);
  state_->preview_cache["x"] = Json::object();
  update_hooks([&](Hooks& h) {
    h.release_aigc_writes_watcher = [&](const AppHandle&) { ++released; };
    h.release_all_source_watchers = [&](const AppHandle&) { ++released; };
  });
  release_import_file_locks(app_);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(released, 2);
  EXPECT_TRUE(state_->preview_cache.empty());
  EXPECT_EQ(state_->library_path, library());
}

}  // namespace
}  // namespace kyv::doc_store
