// What arrives from outside before the front end is ready to take it: paths
// of documents to open and the latest online-library link. Both are managed
// states; the front end empties them with its two commands.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kyv::shell_windows {

struct PendingOpenFileState {
  std::mutex mu;
  std::vector<std::string> paths;  // guarded by mu; arrival order, duplicates kept
};

struct PendingKxserverInviteState {
  std::mutex mu;
  std::optional<std::string> url;  // guarded by mu; a new link replaces an untaken one
};

}  // namespace kyv::shell_windows
