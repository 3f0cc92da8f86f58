#include "doc_store/library_watcher.h"

#include "../doc_store/fixture.h"
#include "doc_store/library_root.h"
#include "events.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::library_store_test::EventLog;
using kyv::library_store_test::eventually;
using kyv::testing::write_file;

class LibraryWatcherTest : public testing::StoreTest {
 protected:
  void SetUp() override {
    init_with_library();
    update_hooks([this](Hooks& h) {
      h.invalidate_derived = [this](const fs::path&, const std::string& rel) {
        std::lock_guard lock(mu_);
        invalidated_.push_back(rel);
      };
    });
  }
  void TearDown() override { set_library_watch_quiet_period(std::chrono::milliseconds(250)); }
  std::vector<std::string> invalidated() {
    std::lock_guard lock(mu_);
    return invalidated_;
  }
  std::vector<std::string> recent_rows() {
    auto conn = db_conn(app_);
    auto stmt = conn->prepare("SELECT rel_path FROM library_recent_files ORDER BY rel_path");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  std::mutex mu_;
  std::vector<std::string> invalidated_;  // guarded by mu_
};

TEST_F(LibraryWatcherTest, FlushesChangedFoldersOnceAfterTheQuietPeriod) {
  // The real quiet period: a burst of writes to one folder is one flush.
  EventLog log(shell_);
  auto watcher = start_library_watcher(app_, library());
  ASSERT_TRUE(watcher) << watcher.error();
  write_file(library() / "top.md", "1");
  write_file(library() / "sub/b.md", "1");
  write_file(library() / "sub/b.md", "2");
  write_file(library() / "node_modules/x.md", "1");
  write_file(library() / "KYV/derived/z.md", "1");
  write_file(library() / "~$lock.docx", "1");
  ASSERT_TRUE(log.wait("sidebar-dir-changed", [](const std::vector<Json>& e) {
    return std::count(e.begin(), e.end(), Json("sub")) >= 1 && std::count(e.begin(), e.end(), Json("")) >= 1;
  }));
  auto events = log.payloads("sidebar-dir-changed");
  EXPECT_EQ(std::count(events.begin(), events.end(), Json("sub")), 1);
  for (const auto& e : events) EXPECT_TRUE(e == "" || e == "sub") << e.dump();
  EXPECT_EQ(recent_rows(), (std::vector<std::string>{"sub/b.md", "top.md"}));
  for (const auto& rel : invalidated()) {
    EXPECT_FALSE(rel.starts_with("node_modules") || rel.starts_with("KYV/derived") || rel.starts_with("~$")) << rel;
  }
  auto seen = invalidated();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "top.md"), seen.end());
}

TEST_F(LibraryWatcherTest, DeletedFilesAreReportedButNotRecorded) {
  set_library_watch_quiet_period(std::chrono::milliseconds(30));
  write_file(library() / "d/gone.md", "x");
  EventLog log(shell_);
  auto watcher = start_library_watcher(app_, library());
  ASSERT_TRUE(watcher);
  fs::remove(library() / "d/gone.md");
  ASSERT_TRUE(log.wait("sidebar-dir-changed", [](const std::vector<Json>& e) { return !e.empty(); }));
  EXPECT_EQ(log.payloads("sidebar-dir-changed")[0], "d");
  EXPECT_TRUE(recent_rows().empty());
  EXPECT_EQ(start_library_watcher(app_, library() / "missing").error(), "库路径不存在或不是目录");
}

TEST_F(LibraryWatcherTest, ATreeThatNeverFallsQuietIsFlushedInPortions) {
  // No quiet period comes within the test: only the bound on what may wait
  // for one lets the changes through.
  set_library_watch_quiet_period(std::chrono::hours(1));
  auto watcher = start_library_watcher(app_, library());
  ASSERT_TRUE(watcher) << watcher.error();
  for (int i = 0; i < 5000; ++i) write_file(library() / "busy" / fmt::format("{}.md", i), "x");
  EXPECT_TRUE(eventually([&] { return !recent_rows().empty(); }));
}

TEST_F(LibraryWatcherTest, QuickPathChangesLeaveOneWatcherOnTheLastRoot) {
  set_library_watch_quiet_period(std::chrono::milliseconds(30));
  fs::path first = env_.root() / "first", second = env_.root() / "second";
  fs::create_directories(first / "f");
  fs::create_directories(second / "s");
  std::atomic<int> setups_done{0};
  update_hooks([&](Hooks& h) {
    h.library_background_setup = [&](const AppHandle& app, const fs::path& root, bool purge) {
      library_path_background_setup(app, root, purge);
      ++setups_done;
    };
  });
  ASSERT_TRUE(set_library_path(app_, *state_, first.string()));
  ASSERT_TRUE(set_library_path(app_, *state_, second.string()));
  ASSERT_TRUE(eventually([&] { return setups_done == 2; }));
  for (const char* d : {"KYV/downloads/images", "KYV/image-store/files", "KYV/derived"})
    EXPECT_TRUE(fs::is_directory(second / d)) << d;
  {
    std::lock_guard lock(state_->library_watcher_mu);
    ASSERT_NE(state_->library_watcher, nullptr);
  }
  EventLog log(shell_);
  write_file(first / "f/y.md", "x");
  write_file(second / "s/x.md", "x");
  ASSERT_TRUE(log.wait("sidebar-dir-changed", [](const std::vector<Json>& e) { return !e.empty(); }));
  EXPECT_EQ(log.payloads("sidebar-dir-changed"), std::vector<Json>{Json("s")});
}

TEST_F(LibraryWatcherTest, AKyvFolderLinkedOutOfTheRootGetsNothing) {
  set_library_watch_quiet_period(std::chrono::milliseconds(30));
  const fs::path root = env_.root() / "linked", outside = env_.root() / "elsewhere";
  fs::create_directories(root);
  fs::create_directories(outside / "derived" / "kept");
  write_file(outside / "derived" / "orphan.pdf.md", "not ours to purge");
  fs::create_directory_symlink(outside, root / "KYV");
  std::atomic<int> setups_done{0};
  update_hooks([&](Hooks& h) {
    h.library_background_setup = [&](const AppHandle& app, const fs::path& r, bool purge) {
      library_path_background_setup(app, r, purge);
      ++setups_done;
    };
    h.purge_derived_orphans = [&](const fs::path& r) { fs::remove_all(r / "KYV/derived"); };
  });
  ASSERT_TRUE(set_library_path(app_, *state_, root.string()));
  ASSERT_TRUE(eventually([&] { return setups_done == 1; }));
  EXPECT_FALSE(fs::exists(outside / "downloads"));
  EXPECT_FALSE(fs::exists(outside / "image-store"));
  EXPECT_EQ(kyv::testing::read_file(outside / "derived" / "orphan.pdf.md"), "not ours to purge");
}

TEST_F(LibraryWatcherTest, CurrentRootComparesComponents) {
  {
    std::lock_guard lock(state_->library_path_mu);
    state_->library_path = fs::path("/a/b");
  }
  struct Case {
    const char* path;
    bool current;
  };
  for (const Case& c : {Case{"/a/b", true}, Case{"/a/b/", true}, Case{"/a//b", true}, Case{"/a/./b", true},
                        Case{"/A/b", false}, Case{"/a/b/c", false}})
    EXPECT_EQ(is_current_library_path(*state_, c.path), c.current) << c.path;
}

}  // namespace
}  // namespace kyv::doc_store
