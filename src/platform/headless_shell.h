// HeadlessShell: the Shell without a windowing system.
//
// Windows are records in a registry keyed by label; emitted events fan out to
// the subscribers (the IPC event stream, tests, in-process listeners). The
// program's main thread blocks in `wait_for_exit` until someone asks the
// shell to exit. There is one 1920x1080 monitor at (0, 0) with scale 1, so
// logical and physical pixels are the same; a window created without a
// position is centred on it. The tray is a recorded menu whose items and
// icon can be "clicked".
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
  // means the XDG location for the built-in application identifier.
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
  Result<void> set_window_size(const std::string& label, double width, double height) override;
  Result<void> set_window_position(const std::string& label, double x, double y) override;
  Result<void> center_window(const std::string& label) override;
  Result<void> unminimize_window(const std::string& label) override;
  Result<void> set_window_fullscreen(const std::string& label, bool fullscreen) override;
  Result<void> request_user_attention(const std::string& label) override;

  void set_window_event_callback(std::function<void(const WindowEvent&)> fn) override;

  Result<std::vector<Monitor>> available_monitors() const override;
  Result<std::optional<Monitor>> window_monitor(const std::string& label) const override;

  Result<void> set_tray(const TraySpec& spec, TrayMenuHandler on_menu, TrayIconHandler on_icon) override;
  Result<void> set_tray_item_checked(const std::string& item_id, bool checked) override;

  // The first request wins; later ones are ignored.
  void request_exit(int code) override;

  std::filesystem::path app_local_data_dir() const override;

  // Blocks until an exit is requested; returns its code.
  int wait_for_exit();
  std::optional<int> exit_code() const;

  // What the user does outside the program (tests): change the monitor
  // set, minimise, maximise or drag a window, click the tray.
  void set_monitors(std::vector<Monitor> monitors);
  Result<void> simulate_user_change(const std::string& label, const std::function<void(WindowState&)>& change);
  // The tray as built, with its current check marks; none before set_tray.
  std::optional<TraySpec> tray() const;
  // Chooses a menu item (false when there is no tray or no such item); runs
  // the menu handler on the calling thread.
  bool click_tray_item(const std::string& item_id);
  // A click on the icon: runs the icon handler; answers whether the menu
  // opened.
  bool click_tray_icon(const TrayClick& click);

 private:
  using Subscriber = std::shared_ptr<std::function<void(const Event&)>>;

  const std::filesystem::path data_dir_;

  mutable std::mutex windows_mu_;
  std::map<std::string, WindowState> windows_;  // guarded by windows_mu_
  std::vector<Monitor> monitors_;               // guarded by windows_mu_
  std::shared_ptr<std::function<void(const WindowEvent&)>> window_events_;  // guarded by windows_mu_

  mutable std::mutex tray_mu_;
  std::optional<TraySpec> tray_;  // guarded by tray_mu_
  std::shared_ptr<TrayMenuHandler> tray_menu_;  // guarded by tray_mu_
  std::shared_ptr<TrayIconHandler> tray_icon_;  // guarded by tray_mu_

  void tell(const std::vector<WindowEvent>& events);
  template <class Fn>
  Result<void> change_window(const std::string& label, Fn&& fn);

  mutable std::mutex subscribers_mu_;
  uint64_t next_subscriber_ = 1;              // guarded by subscribers_mu_
  std::map<uint64_t, Subscriber> subscribers_;  // guarded by subscribers_mu_

  mutable std::mutex exit_mu_;
  std::condition_variable exit_cv_;
  std::optional<int> exit_code_;  // guarded by exit_mu_
};

}  // namespace kyv::platform
