// A recursive file watcher on inotify.
//
// One watch per directory below the root. A directory that appears later
// (created or moved in) gets its watch at once and is then scanned, so that
// entries created inside it before the watch existed are still reported as
// created. The watcher reports raw changes and does not debounce: its users
// fold bursts themselves.
//
// When the kernel's event queue overflows, events are lost; the watcher
// then reports one `Overflow` event (no paths) and the user rescans what it
// cares about. When the per-user watch limit is reached, a log line says so
// and the directories beyond the limit go unwatched.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"

namespace kyv::fs_watch {

enum class ChangeKind {
  Created,   // a file or folder appeared (also entries found by the scan of a new folder)
  Modified,  // content or attributes changed
  Removed,   // deleted
  Renamed,   // moved away or moved in (both ends are reported with this kind)
  Overflow,  // events were lost; `paths` is empty
};

// One delivery: consecutive changes of one kind, absolute paths in the
// order the kernel reported them.
struct Event {
  ChangeKind kind = ChangeKind::Modified;
  std::vector<std::filesystem::path> paths;
};

class Watcher {
 public:
  using Callback = std::function<void(const Event&)>;

  // Watches `root` (a directory) and everything below it. The callback runs
  // on the watcher's own thread, one delivery at a time. Fails when the root
  // cannot be watched.
  static Result<std::unique_ptr<Watcher>> start(const std::filesystem::path& root, Callback callback);

  // Stops the watching; no callback runs after it returns (unless it is
  // called from inside the callback, where the thread ends after it).
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  struct Impl;

 private:
  explicit Watcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace kyv::fs_watch
