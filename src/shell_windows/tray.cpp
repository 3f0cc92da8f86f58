#include "shell_windows/tray.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app_config/config.h"
#include "core/log.h"
#include "platform/shell.h"
#include "shell_os/desktop_autostart.h"

namespace kyv::shell_windows {

namespace {

constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();

int64_t to_i32(double v) {
  return std::clamp<int64_t>(std::llround(v), std::numeric_limits<int32_t>::min(), kMax32);
}

// Sums saturate at the largest 32-bit value, as the windowing system's
// coordinates do.
int64_t sat_add(int64_t a, int64_t b) { return std::min(a + b, kMax32); }

}  // namespace

Result<void> setup_system_tray(platform::Shell& shell, ManagedStates& states) {
  auto enabled = desktop_autostart::query_launch_at_login_enabled();
  platform::TraySpec spec;
  spec.tooltip = app_config::app_config().product_name;
  spec.menu_on_left_click = false;
  spec.menu = {
      {kTrayShowMain, "打开主窗口", false, false, true},
      {kTrayAutostart, "登录时自动启动", true, enabled && *enabled, true},
      {kTrayQuit, "退出应用", false, false, true},
  };
  auto built = shell.set_tray(
      spec, [&shell, &states](const std::string& id) { handle_tray_menu_item(shell, states, id); },
      [&shell](const platform::TrayClick& click) {
        if (click.button == platform::MouseButton::Left && click.state == platform::ButtonState::Down) {
          show_main_window(shell);
        }
      });
  if (!built) return built;
  // A change made from the settings page moves the check mark too.
  if (auto tray_state = states.get<desktop_autostart::LaunchAtLoginTrayState>()) {
    std::lock_guard lock(tray_state->mu);
    tray_state->set_checked = [&shell](bool checked) { (void)shell.set_tray_item_checked(kTrayAutostart, checked); };
  }
  return ok();
}

void handle_tray_menu_item(platform::Shell& shell, ManagedStates& states, const std::string& item_id) {
  if (item_id == kTrayQuit) {
    shell.request_exit(0);
  } else if (item_id == kTrayShowMain) {
    show_main_window(shell);
  } else if (item_id == kTrayAutostart) {
    auto enabled = desktop_autostart::query_launch_at_login_enabled();
    if (!enabled) {
      log::raw(fmt::format("[desktop_autostart] {}", enabled.error()));
      return;
    }
    if (auto r = desktop_autostart::apply_launch_at_login(&states, !*enabled); !r) {
      log::raw(fmt::format("[desktop_autostart] {}", r.error()));
    }
  }
}

void show_main_window(platform::Shell& shell) {
  if (shell.window("main")) restore_webview_window(shell, "main");
}

bool is_window_intersecting_any_monitor(const platform::Shell& shell, const std::string& label) {
  auto w = shell.window(label);
  auto monitors = shell.available_monitors();
  if (!w || !monitors || monitors->empty()) return false;
  const int64_t x = to_i32(w->x), y = to_i32(w->y);
  const int64_t ww = std::min<int64_t>(std::max<int64_t>(std::llround(w->width), 0), kMax32);
  const int64_t wh = std::min<int64_t>(std::max<int64_t>(std::llround(w->height), 0), kMax32);
  for (const auto& m : *monitors) {
    const int64_t mw = std::max<int32_t>(m.width, 0), mh = std::max<int32_t>(m.height, 0);
    if (m.y < sat_add(y, wh) && y < sat_add(m.y, mh) && m.x < sat_add(x, ww) && x < sat_add(m.x, mw)) return true;
  }
  return false;
}

void restore_webview_window(platform::Shell& shell, const std::string& label) {
  auto w = shell.window(label);
  const bool was_visible = w && w->shown;
  if (was_visible && is_window_intersecting_any_monitor(shell, label)) {
    (void)shell.focus_window(label);
    return;
  }
  if (w && w->fullscreen) (void)shell.set_window_fullscreen(label, false);
  (void)shell.unminimize_window(label);
  if (!is_window_intersecting_any_monitor(shell, label)) (void)shell.center_window(label);
  (void)shell.show_window(label);
  if (!is_window_intersecting_any_monitor(shell, label)) {
    (void)shell.center_window(label);
    (void)shell.show_window(label);
  }
  (void)shell.focus_window(label);
  if (!was_visible) (void)shell.request_user_attention(label);
}

}  // namespace kyv::shell_windows
