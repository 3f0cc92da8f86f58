// One running program per user: the first launch listens on a Unix-domain
// socket; a later launch hands its arguments (and working directory) to it
// and ends.
//
// The socket lives in a directory of its own, mode 0700 and owned by the
// user, under $XDG_RUNTIME_DIR (else in the data directory); the socket is
// mode 0600 and each side checks that the peer runs as the same user.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/result.h"

namespace kyv::shell_windows {

// Longest socket path the system takes (sun_path less its terminating NUL).
inline constexpr size_t kMaxSocketPath = 107;

// The socket's path: <$XDG_RUNTIME_DIR>/<identifier>/instance.sock, else
// <fallback_dir>/instance/instance.sock, the first that fits the limit. The
// directory is created (0700) and checked to be the user's alone.
Result<std::filesystem::path> single_instance_socket_path(const std::string& identifier,
                                                          const std::filesystem::path& fallback_dir);

using SecondInstanceHandler = std::function<void(std::vector<std::string> args, std::string cwd)>;

class SingleInstance {
 public:
  ~SingleInstance();  // stops listening and removes the socket
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;
  explicit SingleInstance(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct SingleInstanceClaim {
  // Set when this process is the first: it serves until destroyed, calling
  // the handler (on its own thread) for every later launch.
  std::unique_ptr<SingleInstance> primary;
  // Set when a running instance took the arguments: this launch should end.
  bool handed_over = false;
};

Result<SingleInstanceClaim> claim_single_instance(const std::filesystem::path& socket_path,
                                                  const std::vector<std::string>& args, const std::string& cwd,
                                                  SecondInstanceHandler on_second);

}  // namespace kyv::shell_windows
