// Launch at login as an XDG autostart entry:
// $XDG_CONFIG_HOME/autostart/<application identifier>.desktop (XDG_CONFIG_HOME
// defaults to ~/.config). The state is never cached: every query reads the
// file again, so a change made in the desktop's own settings is seen.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>

#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::desktop_autostart {

// Managed state: how to set the tray's "登录时自动启动" check mark, so a change
// made from the settings page shows in the tray. The tray stores its setter
// here when it is built; empty until then.
struct LaunchAtLoginTrayState {
  std::mutex mu;
  std::function<void(bool checked)> set_checked;  // guarded by mu
};

// The autostart entry's path; empty when no configuration folder is known.
std::filesystem::path autostart_entry_path();

// Whether the entry exists and is not switched off (Hidden=true or
// X-GNOME-Autostart-enabled=false).
Result<bool> query_launch_at_login_enabled();

// Writes (enabled) or removes the entry; on success updates the tray's check
// mark when `states` holds a LaunchAtLoginTrayState with a setter.
Result<void> apply_launch_at_login(ManagedStates* states, bool enabled);

}  // namespace kyv::desktop_autostart
