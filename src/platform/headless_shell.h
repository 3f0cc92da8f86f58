// HeadlessShell: the Shell without a windowing system.
//
// Windows are records in a registry keyed by label; emitted events fan out to
// the subscribers (the IPC event stream, tests, in-process listeners). The
// program's main thread blocks in `wait_for_exit` until someone asks the
// shell to exit.
//
// Thread-safe: every member may be called from any thread. Subscriber
// callbacks run on the emitting thread, outside the shell's locks, so a
// callback may emit or unsubscribe itself.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/shell.h"

namespace kyv::platform {

class HeadlessShell final : public Shell {
 public:
  // `data_dir` overrides the per-application data directory (tests); empty
  // means the XDG location for the application identifier.
  explicit HeadlessShell(std::filesystem::path data_dir = {});
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  void emit(const std::string& name, const Json& payload) override;
  uint64_t subscribe(std::function<void(const Event&)> fn) override;
  void unsubscribe(uint64_t id) override;

  Result<void> create_window(const WindowSpec& spec) override;
  std::optional<WindowState> window(const std::string& label) const override;
  std::vector<std::string> window_labels() const override;
  Result<void> show_window(const std::string& label) override;
  Result<void> hide_window(const std::string& label) override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> close_window(const std::string& label) override;
  Result<void> set_window_bounds(const std::string& label, double x, double y, double width,
                                 double height) override;

  // The first request wins; later ones are ignored.
  void request_exit(int code) override;

  std::filesystem::path app_local_data_dir() const override;

  // Blocks until an exit is requested; returns its code.
  int wait_for_exit();
  std::optional<int> exit_code() const;

 private:
  using Subscriber = std::shared_ptr<std::function<void(const Event&)>>;

  const std::filesystem::path data_dir_;

  mutable std::mutex windows_mu_;
  std::map<std::string, WindowState> windows_;  // guarded by windows_mu_

  mutable std::mutex subscribers_mu_;
  uint64_t next_subscriber_ = 1;              // guarded by subscribers_mu_
  std::map<uint64_t, Subscriber> subscribers_;  // guarded by subscribers_mu_

  mutable std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::optional<int> exit_code_;  // guarded by exit_mu_
};

}  // namespace kyv::platform
