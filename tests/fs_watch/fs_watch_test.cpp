#include "fs_watch/fs_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/temp_env.h"

namespace kyv::fs_watch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects deliveries; waits for a path with a deadline.
class Collector {
 public:
  Watcher::Callback callback() {
    return [this](const Event& e) {
      std::lock_guard lock(mu_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  bool wait_for(const fs::path& p, ChangeKind kind) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& e : events_)
        if (e.kind == kind && std::find(e.paths.begin(), e.paths.end(), p) != e.paths.end()) return true;
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

TEST(FsWatch, ReportsChangesRecursivelyIncludingFoldersCreatedLater) {
  kyv::testing::TempEnv env;
  fs::path root = env.root() / "w";
  fs::create_directories(root / "old");
  Collector c;
  auto w = Watcher::start(root, c.callback());
  ASSERT_TRUE(w) << w.error();

  kyv::testing::write_file(root / "old" / "a.md", "x");
  EXPECT_TRUE(c.wait_for(root / "old" / "a.md", ChangeKind::Created));

  // A tree made in one go: the file inside may be created before the new
  // folders' watches exist; the scan of each new folder still reports it.
  kyv::testing::write_file(root / "n1" / "n2" / "deep.md", "x");
  EXPECT_TRUE(c.wait_for(root / "n1" / "n2" / "deep.md", ChangeKind::Created));
  kyv::testing::write_file(root / "n1" / "n2" / "later.md", "x");
  EXPECT_TRUE(c.wait_for(root / "n1" / "n2" / "later.md", ChangeKind::Created));

  fs::rename(root / "old" / "a.md", root / "old" / "b.md");
  EXPECT_TRUE(c.wait_for(root / "old" / "a.md", ChangeKind::Renamed));
  EXPECT_TRUE(c.wait_for(root / "old" / "b.md", ChangeKind::Renamed));
  fs::remove(root / "old" / "b.md");
  EXPECT_TRUE(c.wait_for(root / "old" / "b.md", ChangeKind::Removed));

  // A folder moved away stops being watched under its old name.
  fs::rename(root / "n1", env.root() / "outside");
  EXPECT_TRUE(c.wait_for(root / "n1", ChangeKind::Renamed));
}

TEST(FsWatch, RootReachedThroughALink) {
  kyv::testing::TempEnv env;
  fs::create_directories(env.root() / "real");
  fs::create_directory_symlink(env.root() / "real", env.root() / "link");
  Collector c;
  auto w = Watcher::start(env.root() / "link", c.callback());
  ASSERT_TRUE(w) << w.error();
  kyv::testing::write_file(env.root() / "real" / "x.md", "x");
  EXPECT_TRUE(c.wait_for(env.root() / "link" / "x.md", ChangeKind::Created));
}

TEST(FsWatch, MissingRootFailsAndStopIsPrompt) {
  kyv::testing::TempEnv env;
  EXPECT_FALSE(Watcher::start(env.root() / "missing", [](const Event&) {}));
  auto w = Watcher::start(env.root(), [](const Event&) {});
  ASSERT_TRUE(w);
  w->reset();  // joins the thread; must not hang
}

}  // namespace
}  // namespace kyv::fs_watch
