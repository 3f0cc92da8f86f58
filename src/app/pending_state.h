// Managed states the shell itself creates at start-up: paths of documents to
// open that wait for the front end, and a pending online-library invite.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kyv::app {

struct PendingOpenFileState {
  std::mutex mu;
  std::vector<std::string> paths;  // guarded by mu
};

struct PendingKxserverInviteState {
  std::mutex mu;
  std::optional<std::string> url;  // guarded by mu
};

}  // namespace kyv::app
