#include "doc_store/library_watcher.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "core/env.h"
#include "core/log.h"
#include "core/runtime.h"
#include "doc_store/hooks.h"
#include "doc_store/library_root.h"
#include "doc_store/paths.h"
#include "doc_store/text_util.h"
#include "fs_watch/fs_watch.h"
#include "platform/shell.h"

namespace kyv::doc_store {

namespace fs = std::filesystem;

namespace {

std::atomic<int64_t> g_quiet_ms{250};
constexpr std::size_t kMaxPendingChanges = 4096;
constexpr std::size_t kMaxQueuedBatches = 1024;

// The batch channel between the root callback and the debounce thread.
// A batch is the absolute paths of one delivery that passed the root filter;
// an overflow is sent as a batch with `overflow` set.
struct Batch {
  std::vector<fs::path> paths;
  bool overflow = false;
};
struct Channel {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<Batch> queue;  // guarded by mu
  bool closed = false;      // guarded by mu
  std::atomic<bool> stopping{false};  // set before `closed`: a flush under way stops early
};

// The text of `p` relative to `base` ("/" separators), when it lies under it.
std::optional<std::string> rel_text(const fs::path& p, const fs::path& base) {
  if (!detail::path_is_under(p, base)) return std::nullopt;
  auto rel = p.lexically_relative(base);
  if (rel.empty()) return std::nullopt;
  std::string text = detail::slashes(detail::lossy(rel));
  if (text == ".") text.clear();
  return text;
}

void run_watcher_debounce(std::shared_ptr<Channel> channel, fs::path root, AppHandle app) {
  const fs::path base = canonical_or_self(root);
  std::set<std::string> folders;
  std::vector<fs::path> files;
  std::unique_lock lock(channel->mu);
  while (true) {
    auto quiet = std::chrono::milliseconds(g_quiet_ms.load());
    bool got = channel->cv.wait_for(lock, quiet, [&] { return channel->closed || !channel->queue.empty(); });
    if (channel->closed) return;  // pending changes are dropped
    if (got) {
      while (!channel->queue.empty()) {
        Batch batch = std::move(channel->queue.front());
        channel->queue.pop_front();
        if (batch.overflow) folders.insert("");  // changes were lost: the whole tree may differ
        for (const auto& p : batch.paths) {
          std::error_code ec;
          if (fs::is_regular_file(p, ec)) files.push_back(p);
          // Paths come as the configured root spells them; the base is its
          // canonical form (they differ when the root is reached through a link).
          auto rel = rel_text(p, base);
          if (!rel) rel = rel_text(p, root);
          if (rel) folders.insert(detail::slashes(detail::lossy(fs::path(*rel).parent_path())));
        }
      }
      // A tree that never falls quiet (a huge root, a build running inside)
      // is flushed in bounded portions instead of piling up.
      if (files.size() + folders.size() < kMaxPendingChanges) continue;
    }
    if (files.empty() && folders.empty()) continue;
    auto flush_files = std::move(files);
    auto flush_folders = std::move(folders);
    files.clear();
    folders.clear();
    lock.unlock();
    for (const auto& f : flush_files) {
      if (channel->stopping) break;
      (void)touch_library_recent_file_at_full_path(app, base, f);
    }
    if (app.shell && !channel->stopping)
      for (const auto& folder : flush_folders) app.shell->emit("sidebar-dir-changed", Json(folder));
    lock.lock();
  }
}

class LibraryWatcherImpl final : public LibraryWatcherGuard {
 public:
  LibraryWatcherImpl(std::unique_ptr<fs_watch::Watcher> watcher, std::shared_ptr<Channel> channel,
                     std::thread debounce)
      : watcher_(std::move(watcher)), channel_(std::move(channel)), debounce_(std::move(debounce)) {}
  ~LibraryWatcherImpl() override {
    watcher_.reset();  // no more batches
    channel_->stopping = true;
    {
      std::lock_guard lock(channel_->mu);
      channel_->closed = true;
    }
    channel_->cv.notify_all();
    // The debounce thread ends at once once the channel is closed; joining it
    // means no flush can touch the application after the guard is gone.
    if (debounce_.joinable()) {
      if (debounce_.get_id() == std::this_thread::get_id()) debounce_.detach();
      else debounce_.join();
    }
  }

 private:
  std::unique_ptr<fs_watch::Watcher> watcher_;
  std::shared_ptr<Channel> channel_;
  std::thread debounce_;
};

// The root filter: keeps the paths under the root that are neither derived
// output nor noise, drops their derived Markdown, and hands the batch on.
void root_filter(const fs::path& root, Channel& channel, const fs_watch::Event& event) {
  Batch batch;
  batch.overflow = event.kind == fs_watch::ChangeKind::Overflow;
  auto invalidate = hooks().invalidate_derived;
  for (const auto& p : event.paths) {
    auto rel = rel_text(p, root);
    if (!rel) continue;
    if (*rel == "KYV/derived" || rel->starts_with("KYV/derived/")) continue;
    if (library_watch_rel_is_high_churn_noise(*rel)) continue;
    if (invalidate) invalidate(root, *rel);
    batch.paths.push_back(p);
  }
  if (batch.paths.empty() && !batch.overflow) return;
  {
    std::lock_guard lock(channel.mu);
    if (channel.closed) return;
    // Far behind: what is still to come counts as lost, like an overflow of
    // the kernel's own queue, so the queue stays bounded.
    if (channel.queue.size() >= kMaxQueuedBatches) {
      if (!channel.queue.back().overflow) channel.queue.push_back(Batch{{}, true});
      return;
    }
    channel.queue.push_back(std::move(batch));
  }
  channel.cv.notify_all();
}

void make_dirs(const fs::path& dir, const char* label) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::error_code dir_ec;
  if (ec && !fs::is_directory(dir, dir_ec)) log::linef("doc_store", "创建 {} 失败: {}", label, detail::os_error_text(ec));
}

// Creates one of the library's own folders under `root`, unless the way
// there (KYV itself, say) is a link that leaves the root: nothing is made in
// a link's target outside the library.
bool make_dirs_inside(const fs::path& root, const char* rel) {
  const fs::path dir = root / rel;
  if (auto inside = ensure_leads_inside(root, dir); !inside) {
    log::linef("doc_store", "创建 {} 失败: {}", rel, inside.error());
    return false;
  }
  make_dirs(dir, rel);
  return true;
}

void perf_line(const char* label, std::chrono::steady_clock::time_point start) {
  if (!env::flag_off_by_default("KYV_PERF_LOG")) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  log::raw(fmt::format("[kyv-perf] {}: {}ms", label, ms));
}

}  // namespace

void set_library_watch_quiet_period(std::chrono::milliseconds period) { g_quiet_ms = period.count(); }

Result<std::unique_ptr<LibraryWatcherGuard>> start_library_watcher(const AppHandle& app, const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fail("库路径不存在或不是目录");
  auto channel = std::make_shared<Channel>();
  KYV_TRY(auto watcher,
          fs_watch::Watcher::start(root, [root, channel](const fs_watch::Event& e) { root_filter(root, *channel, e); }));
  std::thread debounce(run_watcher_debounce, channel, root, app);
  return std::unique_ptr<LibraryWatcherGuard>(
      new LibraryWatcherImpl(std::move(watcher), std::move(channel), std::move(debounce)));
}

void ensure_image_store_dir(const fs::path& root) { make_dirs_inside(root, "KYV/image-store/files"); }

void ensure_agent_download_image_dir(const fs::path& root) { make_dirs_inside(root, "KYV/downloads/images"); }

void library_path_background_setup(const AppHandle& app, const fs::path& root, bool purge) {
  auto start = std::chrono::steady_clock::now();
  ensure_agent_download_image_dir(root);
  ensure_image_store_dir(root);
  // A KYV/derived that leads out of the root is neither made nor purged.
  const bool derived_inside = make_dirs_inside(root, "KYV/derived");
  if (purge && derived_inside) {
    auto purge_start = std::chrono::steady_clock::now();
    if (auto p = hooks().purge_derived_orphans) p(root);
    perf_line("library_path.purge_orphans", purge_start);
  }
  const std::size_t free_before = rt::allocator_free_bytes();
  {
    auto watcher = start_library_watcher(app, root);
    if (!watcher) {
      log::linef("doc_store", "库路径监听启动失败: {}", watcher.error());
    } else if (auto state = app_state(app); state && is_current_library_path(*state, root)) {
      std::unique_ptr<LibraryWatcherGuard> old;
      {
        std::lock_guard lock(state->library_watcher_mu);
        old = std::move(state->library_watcher);
        state->library_watcher = std::move(*watcher);
        old.reset();
      }
    }
  }
  // The walk's memory, a replaced watcher's and that of one whose root is no
  // longer current go back to the system.
  rt::return_freed_memory(free_before, 0);
  perf_line("library_path.background_setup", start);
}

}  // namespace kyv::doc_store
