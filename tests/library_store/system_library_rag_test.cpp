#include "vector_store/system_library_rag.h"

#include "../doc_store/fixture.h"
#include "doc_store/system_vault.h"
#include "events.h"
#include "vector_store/index_writer.h"

namespace kyv::system_library_rag {
namespace {

namespace fs = std::filesystem;
using kyv::library_store_test::EventLog;
using kyv::library_store_test::eventually;
using kyv::testing::write_file;

// Records the index writer's calls.
class SystemLibraryRagTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_store::init_app_data(app_));
    set_index_delay(std::chrono::milliseconds(150));
    vector_store::update_index_writer_hooks([this](vector_store::IndexWriterHooks& h) {
      h.rag_index = [this](const doc_store::AppHandle&, const std::string& source, const std::string& root,
                           const std::vector<std::string>& paths) -> Result<void> {
        std::lock_guard lock(mu_);
        calls_.push_back(source + "|" + root + "|" + fmt::format("{}", fmt::join(paths, ",")));
        return ok();
      };
    });
    writes_ = *system_vault::system_library_aigc_writes_dir(app_);
    root_ = *system_vault::system_library_root(app_);
  }
  void TearDown() override {
    release_aigc_writes_watcher();
    vector_store::update_index_writer_hooks([](vector_store::IndexWriterHooks& h) { h = {}; });
    set_index_delay(std::chrono::milliseconds(8000));
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  std::string call_for(const std::string& rel) { return "__system_library__|" + root_.string() + "|" + rel; }
  int64_t count(const std::string& sql) { return **db_conn(app_)->query_int64(sql); }

  fs::path writes_, root_;
  std::mutex mu_;
  std::vector<std::string> calls_;  // guarded by mu_
};

TEST_F(SystemLibraryRagTest, RepeatedWritesIndexOnceAndADeletionOvertakesAPendingWrite) {
  write_file(writes_ / "s1/a.md", "1");
  write_file(writes_ / "s1/b.md", "1");
  write_file(writes_ / "s1/pic.png", "1");
  for (int i = 0; i < 3; ++i) schedule_index_after_write(app_, writes_ / "s1/a.md");
  schedule_index_after_write(app_, writes_ / "s1/b.md");
  schedule_index_after_write(app_, writes_ / "s1/pic.png");  // not indexable: ignored
  ASSERT_TRUE(eventually([&] { return calls().size() >= 2; }));
  auto got = calls();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{call_for("AIGC/writes/s1/a.md"), call_for("AIGC/writes/s1/b.md")}));

  // Written, then deleted before its quiet period ends: never indexed; its
  // rows leave the index at once.
  auto conn = db_conn(app_);
  ASSERT_TRUE(conn->execute("INSERT INTO chunks (source_id, path, text) VALUES ('__system_library__', 'AIGC/writes/s1/c.md', 't'), "
                            "('other', 'AIGC/writes/s1/c.md', 't')"));
  write_file(writes_ / "s1/c.md", "1");
  schedule_index_after_write(app_, writes_ / "s1/c.md");
  fs::remove(writes_ / "s1/c.md");
  remove_index_after_delete(app_, writes_ / "s1/c.md");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'AIGC/writes/s1/c.md'"), 1);
  // A later write of another file is indexed; by then c.md's task has woken and ended.
  write_file(writes_ / "s1/d.md", "1");
  schedule_index_after_write(app_, writes_ / "s1/d.md");
  ASSERT_TRUE(eventually([&] { return calls().size() >= 3; }));
  EXPECT_EQ(calls().back(), call_for("AIGC/writes/s1/d.md"));
  EXPECT_EQ(calls().size(), 3u);
}

TEST_F(SystemLibraryRagTest, RemovalClearsArtifactRowsOrRefreshesTheDesk) {
  EventLog log(shell_);
  auto conn = db_conn(app_);
  ASSERT_TRUE(conn->execute("INSERT INTO chat_session_aigc_writes (session_id, rel_path, created_at) VALUES "
                            "('s', 'system-library/AIGC/writes/s1/pic.png', 't')"));
  remove_index_after_delete(app_, writes_ / "s1/pic.png");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chat_session_aigc_writes"), 0);
  remove_index_after_delete(app_, env_.root() / "elsewhere.md");
  auto events = log.payloads("desk-artifacts-changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], Json::object());
}

TEST_F(SystemLibraryRagTest, WatcherSchedulesWritesUnderAigcWrites) {
  ensure_aigc_writes_watcher(app_);
  ensure_aigc_writes_watcher(app_);  // a second start changes nothing
  EXPECT_TRUE(aigc_writes_watcher_running());
  write_file(writes_ / "s2/new/note.md", "hello");
  ASSERT_TRUE(eventually([&] { return !calls().empty(); }));
  // A late event for note.md would have been scheduled before the marker's
  // and with the same delay: once the marker is indexed, a duplicate of
  // note.md would already show.
  write_file(writes_ / "s2/marker.md", "m");
  ASSERT_TRUE(eventually([&] { return calls().size() >= 2; }));
  EXPECT_EQ(calls(), (std::vector<std::string>{call_for("AIGC/writes/s2/new/note.md"),
                                               call_for("AIGC/writes/s2/marker.md")}));
  release_aigc_writes_watcher();
  EXPECT_FALSE(aigc_writes_watcher_running());
}

TEST_F(SystemLibraryRagTest, IndexWriterEntryPoints) {
  vector_store::update_index_writer_hooks([](vector_store::IndexWriterHooks& h) { h = {}; });
  EXPECT_EQ(vector_store::index_file(app_, root_, "a.md", "s").error(), "indexing is not available in this build");
  auto conn = db_conn(app_);
  ASSERT_TRUE(conn->execute("INSERT INTO chunks (source_id, path, text) VALUES ('s', 'a/b.md', 't'), ('s', 'keep.md', 't'), "
                            "('t', 'a/b.md', 't')"));
  ASSERT_TRUE(conn->execute("INSERT INTO file_index_meta VALUES ('s', 'a/b.md', 'f', 1), ('t', 'a/b.md', 'f', 1)"));
  ASSERT_TRUE(vector_store::rag_remove_paths(app_, "s", {"a\\b.md"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE source_id = 's' AND path = 'a/b.md'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 1);
}

}  // namespace
}  // namespace kyv::system_library_rag
