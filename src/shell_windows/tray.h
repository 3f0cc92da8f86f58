// The tray icon with its three-item menu, and the routine that brings a
// window back from any state (hidden, minimised, full screen, off every
// screen).
#pragma once

#include <string>

#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
struct WindowState;
}

namespace kyv::shell_windows {

inline constexpr const char* kTrayShowMain = "kyv_tray_show_main";
inline constexpr const char* kTrayAutostart = "kyv_tray_autostart";
inline constexpr const char* kTrayQuit = "kyv_tray_quit";

// Builds the tray: "打开主窗口", "登录时自动启动" (checked when launch at
// login is on), "退出应用"; a left press on the icon shows the main window,
// the menu opens on a right click.
Result<void> setup_system_tray(platform::Shell& shell, ManagedStates& states);

// What choosing a tray item does.
void handle_tray_menu_item(platform::Shell& shell, ManagedStates& states, const std::string& item_id);

// Shows the main window wherever it was left.
void show_main_window(platform::Shell& shell);

// Brings the window to the front in a usable place; every window request's
// error is ignored.
void restore_webview_window(platform::Shell& shell, const std::string& label);

// Whether the window overlaps a monitor with positive area.
bool is_window_intersecting_any_monitor(const platform::Shell& shell, const std::string& label);

}  // namespace kyv::shell_windows
