#include "fs_watch/fs_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "core/log.h"

namespace kyv::fs_watch {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                           IN_MOVED_TO | IN_DONT_FOLLOW | IN_ONLYDIR | IN_EXCL_UNLINK;

bool path_is_under(const fs::path& p, const fs::path& dir) {
  auto pi = p.begin();
  for (auto di = dir.begin(); di != dir.end(); ++di, ++pi) {
    if (di->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *di) return false;
  }
  return true;
}

}  // namespace

struct Watcher::Impl {
  int inotify_fd = -1;
  int stop_fd = -1;
  Callback callback;
  // Watch descriptor -> directory; only the watcher thread touches it after
  // start. Held as plain text: a path object keeps every component apart and
  // costs kilobytes per folder, which a tree of many thousand folders feels.
  std::map<int, std::string> dirs;
  std::thread thread;
  bool limit_logged = false;
  dev_t root_device = 0;  // the walk stays on the root's file system

  // Watches one folder; false when it is not watched. At the watch limit,
  // `*at_limit` is set and one log line says so.
  bool watch(const fs::path& dir, bool follow_link, bool* at_limit) {
    // Only the root may be reached through a symbolic link; links met inside
    // the tree are not followed (they could lead outside it or into a cycle).
    int wd = inotify_add_watch(inotify_fd, dir.c_str(), follow_link ? (kMask & ~IN_DONT_FOLLOW) : kMask);
    if (wd >= 0) {
      dirs[wd] = dir.native();
      return true;
    }
    int err = errno;
    if (err == ENOSPC) {
      *at_limit = true;
      if (!limit_logged) {
        limit_logged = true;
        log::linef("fs_watch",
                   "inotify watch limit reached (sysctl fs.inotify.max_user_watches); {} and further folders are "
                   "not watched",
                   dir.string());
      }
    } else if (err != ENOENT && err != ENOTDIR) {
      log::linef("fs_watch", "cannot watch {}: {}", dir.string(), std::strerror(err));
    }
    return false;
  }

  ~Impl() {
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // Adds a watch on `top` and, below it, on every folder of the same file
  // system (another mount, such as /proc under "/", is not entered); with
  // `found` the entries met on the way are collected (the scan of a new
  // folder). The walk keeps its own stack, so no depth can exhaust the
  // thread's, and it ends at the watch limit.
  void add_tree(const fs::path& top, std::vector<fs::path>* found, bool follow_link = false) {
    bool at_limit = false;
    std::vector<fs::path> pending;
    if (!watch(top, follow_link, &at_limit)) return;
    pending.push_back(top);
    while (!pending.empty() && !at_limit) {
      const fs::path dir = std::move(pending.back());
      pending.pop_back();
      std::error_code ec;
      fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::directory_iterator() && !at_limit; it.increment(ec)) {
        const auto& entry = *it;
        if (found) found->push_back(entry.path());
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != root_device) continue;
        if (watch(entry.path(), false, &at_limit)) pending.push_back(entry.path());
      }
    }
  }

  void forget_tree(const fs::path& dir) {
    for (auto it = dirs.begin(); it != dirs.end();) {
      if (path_is_under(fs::path(it->second), dir)) {
        inotify_rm_watch(inotify_fd, it->first);
        it = dirs.erase(it);
      } else {
        ++it;
      }
    }
  }

  static void push(std::vector<Event>& out, ChangeKind kind, fs::path path) {
    if (out.empty() || out.back().kind != kind) out.push_back(Event{kind, {}});
    out.back().paths.push_back(std::move(path));
  }

  void handle(const inotify_event& ev, std::vector<Event>& out) {
    if (ev.mask & IN_Q_OVERFLOW) {
      out.push_back(Event{ChangeKind::Overflow, {}});
      return;
    }
    if (ev.mask & IN_IGNORED) {
      dirs.erase(ev.wd);
      return;
    }
    auto dir = dirs.find(ev.wd);
    if (dir == dirs.end()) return;
    if (ev.len == 0 || ev.name[0] == '\0') return;  // events of the folder itself: its parent reports them
    fs::path path = fs::path(dir->second) / ev.name;
    bool is_dir = (ev.mask & IN_ISDIR) != 0;
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      push(out, (ev.mask & IN_CREATE) ? ChangeKind::Created : ChangeKind::Renamed, path);
      if (is_dir) {
        std::vector<fs::path> found;
        add_tree(path, &found);
        for (auto& f : found) push(out, ChangeKind::Created, std::move(f));
      }
    } else if (ev.mask & IN_MOVED_FROM) {
      if (is_dir) forget_tree(path);
      push(out, ChangeKind::Renamed, path);
    } else if (ev.mask & IN_DELETE) {
      push(out, ChangeKind::Removed, path);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      if (is_dir && (ev.mask & IN_ATTRIB)) return;  // folder attribute noise
      push(out, ChangeKind::Modified, path);
    }
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    while (true) {
      pollfd fds[2] = {{stop_fd, POLLIN, 0}, {inotify_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        log::linef("fs_watch", "poll failed: {}", std::strerror(errno));
        return;
      }
      if (fds[0].revents) return;
      if (!(fds[1].revents & POLLIN)) continue;
      ssize_t len = ::read(inotify_fd, buf, sizeof buf);
      if (len < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        log::linef("fs_watch", "read failed: {}", std::strerror(errno));
        return;
      }
      std::vector<Event> out;
      for (ssize_t off = 0; off < len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        handle(*ev, out);
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      for (const auto& event : out) callback(event);
    }
  }
};

Result<std::unique_ptr<Watcher>> Watcher::start(const fs::path& root, Callback callback) {
  auto impl = std::make_shared<Impl>();
  impl->callback = std::move(callback);
  impl->inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return fail(fmt::format("inotify_init failed: {}", std::strerror(errno)));
  impl->stop_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl->stop_fd < 0) return fail(fmt::format("eventfd failed: {}", std::strerror(errno)));
  int wd = inotify_add_watch(impl->inotify_fd, root.c_str(), kMask & ~IN_DONT_FOLLOW);
  if (wd < 0) {
    int err = errno;
    if (err == ENOSPC)
      return fail(fmt::format("inotify watch limit reached (sysctl fs.inotify.max_user_watches): {}", root.string()));
    return fail(fmt::format("cannot watch {}: {}", root.string(), std::strerror(err)));
  }
  inotify_rm_watch(impl->inotify_fd, wd);
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return fail(fmt::format("cannot watch {}: {}", root.string(), std::strerror(errno)));
  impl->root_device = st.st_dev;
  // The watch is added again by add_tree together with the folders below.
  impl->add_tree(root, nullptr, true);
  if (impl->dirs.empty()) return fail(fmt::format("cannot watch {}", root.string()));
  impl->thread = std::thread([self = impl] { self->run(); });
  return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

Watcher::~Watcher() {
  uint64_t one = 1;
  (void)!::write(impl_->stop_fd, &one, sizeof one);
  if (impl_->thread.joinable()) {
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      // Dropped from inside its own callback: the thread ends when the
      // callback returns, holding the state alive until then.
      impl_->thread.detach();
    } else {
      impl_->thread.join();
    }
  }
}

}  // namespace kyv::fs_watch
