#include "platform/headless_shell.h"

#include <cmath>

#include <fmt/format.h>

#include "app_config/config.h"
#include "platform/paths.h"

namespace kyv::platform {

namespace {

std::string no_window(const std::string& label) {
  return fmt::format("window not found: {}", label);
}

}  // namespace

HeadlessShell::HeadlessShell(std::filesystem::path data_dir)
    : data_dir_(std::move(data_dir)), monitors_{Monitor{0, 0, 1920, 1080, 1.0}} {}

void HeadlessShell::emit(const std::string& name, const Json& payload) {
  std::vector<Subscriber> targets;
  {
    std::lock_guard lock(subscribers_mu_);
    targets.reserve(subscribers_.size());
    for (auto& [id, fn] : subscribers_) targets.push_back(fn);
  }
  Event event{name, payload};
  for (auto& fn : targets) (*fn)(event);
}

uint64_t HeadlessShell::subscribe(std::function<void(const Event&)> fn) {
  std::lock_guard lock(subscribers_mu_);
  uint64_t id = next_subscriber_++;
  subscribers_.emplace(id, std::make_shared<std::function<void(const Event&)>>(std::move(fn)));
  return id;
}

void HeadlessShell::unsubscribe(uint64_t id) {
  Subscriber dropped;  // destroyed outside the lock
  std::lock_guard lock(subscribers_mu_);
  auto it = subscribers_.find(id);
  if (it == subscribers_.end()) return;
  dropped = std::move(it->second);
  subscribers_.erase(it);
}

namespace {

// The monitor holding the window's centre, else the one it overlaps most;
// none when it overlaps none.
std::optional<Monitor> monitor_of(const WindowState& w, const std::vector<Monitor>& monitors) {
  const double cx = w.x + w.width / 2, cy = w.y + w.height / 2;
  for (const auto& m : monitors) {
    if (cx >= m.x && cx < double(m.x) + m.width && cy >= m.y && cy < double(m.y) + m.height) return m;
  }
  std::optional<Monitor> best;
  double best_area = 0;
  for (const auto& m : monitors) {
    double ow = std::min(w.x + w.width, double(m.x) + m.width) - std::max(w.x, double(m.x));
    double oh = std::min(w.y + w.height, double(m.y) + m.height) - std::max(w.y, double(m.y));
    if (ow > 0 && oh > 0 && ow * oh > best_area) {
      best_area = ow * oh;
      best = m;
    }
  }
  return best;
}

void centre_on(WindowState& w, const Monitor& m) {
  w.x = m.x + std::floor((m.width - w.width) / 2);
  w.y = m.y + std::floor((m.height - w.height) / 2);
}

}  // namespace

void HeadlessShell::tell(const std::vector<WindowEvent>& events) {
  std::shared_ptr<std::function<void(const WindowEvent&)>> fn;
  {
    std::lock_guard lock(windows_mu_);
    fn = window_events_;
  }
  if (!fn) return;
  for (const auto& event : events) (*fn)(event);
}

template <class Fn>
Result<void> HeadlessShell::change_window(const std::string& label, Fn&& fn) {
  std::vector<WindowEvent> events;
  {
    std::lock_guard lock(windows_mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    KYV_TRY_VOID(fn(it->second, events));
  }
  tell(events);
  return ok();
}

Result<void> HeadlessShell::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return fail("window label must not be empty");
  std::vector<WindowEvent> events;
  {
    std::lock_guard lock(windows_mu_);
    if (windows_.count(spec.label)) {
      return fail(fmt::format("a window with label '{}' already exists", spec.label));
    }
    WindowState state;
    state.label = spec.label;
    state.page = spec.page;
    state.title = spec.title;
    state.width = spec.min_width ? std::max(spec.width, *spec.min_width) : spec.width;
    state.height = spec.min_height ? std::max(spec.height, *spec.min_height) : spec.height;
    state.decorations = spec.decorations;
    state.transparent = spec.transparent;
    if (!monitors_.empty()) centre_on(state, monitors_.front());
    state.shown = spec.visible;
    state.focused = spec.visible && spec.focus;
    if (state.focused) {
      for (auto& [label, other] : windows_) {
        if (other.focused) events.push_back({label, WindowEvent::Kind::Unfocused});
        other.focused = false;
      }
      events.push_back({spec.label, WindowEvent::Kind::Focused});
    }
    windows_.emplace(spec.label, std::move(state));
  }
  tell(events);
  return ok();
}

std::optional<WindowState> HeadlessShell::window(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(windows_mu_);
  std::vector<std::string> labels;
  labels.reserve(windows_.size());
  for (auto& [label, state] : windows_) labels.push_back(label);
  return labels;
}

Result<void> HeadlessShell::show_window(const std::string& label) {
  return change_window(label, [](WindowState& w, auto&) -> Result<void> {
    w.shown = true;
    w.minimized = false;
    return ok();
  });
}

Result<void> HeadlessShell::hide_window(const std::string& label) {
  return change_window(label, [&](WindowState& w, std::vector<WindowEvent>& events) -> Result<void> {
    if (w.focused) events.push_back({label, WindowEvent::Kind::Unfocused});
    w.shown = false;
    w.focused = false;
    return ok();
  });
}

Result<void> HeadlessShell::focus_window(const std::string& label) {
  std::vector<WindowEvent> events;
  {
    std::lock_guard lock(windows_mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return fail(no_window(label));
    // A hidden window cannot hold the focus; focusing does not show it.
    if (!it->second.shown) return ok();
    for (auto& [other_label, other] : windows_) {
      if (other.focused && other_label != label) events.push_back({other_label, WindowEvent::Kind::Unfocused});
      other.focused = false;
    }
    it->second.focused = true;
    it->second.minimized = false;
    events.push_back({label, WindowEvent::Kind::Focused});
  }
  tell(events);
  return ok();
}

Result<void> HeadlessShell::close_window(const std::string& label) {
  if (!window(label)) return fail(no_window(label));
  // Those who keep something of the window see it once more before it goes.
  tell({{label, WindowEvent::Kind::CloseRequested}});
  {
    std::lock_guard lock(windows_mu_);
    if (windows_.erase(label) == 0) return fail(no_window(label));
  }
  tell({{label, WindowEvent::Kind::Destroyed}});
  return ok();
}

Result<void> HeadlessShell::set_window_bounds(const std::string& label, double x, double y,
                                              double width, double height) {
  if (!(width >= 0) || !(height >= 0)) return fail("window size must not be negative");
  return change_window(label, [&](WindowState& w, std::vector<WindowEvent>& events) -> Result<void> {
    w.x = x;
    w.y = y;
    if (w.width != width || w.height != height) {
      events.push_back({label, WindowEvent::Kind::Resized, width, height});
    }
    w.width = width;
    w.height = height;
    return ok();
  });
}

Result<void> HeadlessShell::set_window_size(const std::string& label, double width, double height) {
  if (!(width >= 0) || !(height >= 0)) return fail("window size must not be negative");
  return change_window(label, [&](WindowState& w, std::vector<WindowEvent>& events) -> Result<void> {
    if (w.width != width || w.height != height) {
      events.push_back({label, WindowEvent::Kind::Resized, width, height});
    }
    w.width = width;
    w.height = height;
    return ok();
  });
}

Result<void> HeadlessShell::set_window_position(const std::string& label, double x, double y) {
  return change_window(label, [&](WindowState& w, auto&) -> Result<void> {
    w.x = x;
    w.y = y;
    return ok();
  });
}

Result<void> HeadlessShell::center_window(const std::string& label) {
  return change_window(label, [&](WindowState& w, auto&) -> Result<void> {
    // The screen it is on, else the primary one.
    auto m = monitor_of(w, monitors_);
    if (!m && !monitors_.empty()) m = monitors_.front();
    if (!m) return fail("no monitor to centre the window on");
    centre_on(w, *m);
    return ok();
  });
}

Result<void> HeadlessShell::unminimize_window(const std::string& label) {
  return change_window(label, [](WindowState& w, auto&) -> Result<void> {
    w.minimized = false;
    return ok();
  });
}

Result<void> HeadlessShell::set_window_fullscreen(const std::string& label, bool fullscreen) {
  return change_window(label, [&](WindowState& w, auto&) -> Result<void> {
    w.fullscreen = fullscreen;
    return ok();
  });
}

Result<void> HeadlessShell::request_user_attention(const std::string& label) {
  return change_window(label, [](WindowState& w, auto&) -> Result<void> {
    ++w.attention_requests;
    return ok();
  });
}

void HeadlessShell::set_window_event_callback(std::function<void(const WindowEvent&)> fn) {
  std::lock_guard lock(windows_mu_);
  window_events_ = fn ? std::make_shared<std::function<void(const WindowEvent&)>>(std::move(fn)) : nullptr;
}

Result<std::vector<Monitor>> HeadlessShell::available_monitors() const {
  std::lock_guard lock(windows_mu_);
  return monitors_;
}

Result<std::optional<Monitor>> HeadlessShell::window_monitor(const std::string& label) const {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  return monitor_of(it->second, monitors_);
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(windows_mu_);
  monitors_ = std::move(monitors);
}

Result<void> HeadlessShell::simulate_user_change(const std::string& label,
                                                 const std::function<void(WindowState&)>& change) {
  return change_window(label, [&](WindowState& w, auto&) -> Result<void> {
    change(w);
    return ok();
  });
}

Result<void> HeadlessShell::set_tray(const TraySpec& spec, TrayMenuHandler on_menu, TrayIconHandler on_icon) {
  std::lock_guard lock(tray_mu_);
  if (tray_) return fail("the tray icon is already built");
  tray_ = spec;
  tray_menu_ = std::make_shared<TrayMenuHandler>(std::move(on_menu));
  tray_icon_ = std::make_shared<TrayIconHandler>(std::move(on_icon));
  return ok();
}

Result<void> HeadlessShell::set_tray_item_checked(const std::string& item_id, bool checked) {
  std::lock_guard lock(tray_mu_);
  if (!tray_) return fail("no tray icon");
  for (auto& item : tray_->menu) {
    if (item.id != item_id) continue;
    if (!item.check) return fail(fmt::format("tray item {} is not a check item", item_id));
    item.checked = checked;
    return ok();
  }
  return fail(fmt::format("no tray item {}", item_id));
}

std::optional<TraySpec> HeadlessShell::tray() const {
  std::lock_guard lock(tray_mu_);
  return tray_;
}

bool HeadlessShell::click_tray_item(const std::string& item_id) {
  std::shared_ptr<TrayMenuHandler> handler;
  {
    std::lock_guard lock(tray_mu_);
    if (!tray_) return false;
    bool found = false;
    for (const auto& item : tray_->menu) found = found || (item.id == item_id && item.enabled);
    if (!found) return false;
    handler = tray_menu_;
  }
  if (handler && *handler) (*handler)(item_id);
  return true;
}

bool HeadlessShell::click_tray_icon(const TrayClick& click) {
  std::shared_ptr<TrayIconHandler> handler;
  bool opens_menu = false;
  {
    std::lock_guard lock(tray_mu_);
    if (!tray_) return false;
    handler = tray_icon_;
    const bool on_release = click.state == ButtonState::Up;
    opens_menu = on_release && (click.button == MouseButton::Right ||
                                (click.button == MouseButton::Left && tray_->menu_on_left_click));
  }
  if (handler && *handler) (*handler)(click);
  return opens_menu;
}

void HeadlessShell::request_exit(int code) {
  {
    std::lock_guard lock(exit_mu_);
    if (exit_code_) return;
    exit_code_ = code;
  }
  exit_cv_.notify_all();
}

std::filesystem::path HeadlessShell::app_local_data_dir() const {
  if (!data_dir_.empty()) return data_dir_;
  return app_local_data_dir_for(app_config::identifier());
}

int HeadlessShell::wait_for_exit() {
  std::unique_lock lock(exit_mu_);
  exit_cv_.wait(lock, [&] { return exit_code_.has_value(); });
  return *exit_code_;
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(exit_mu_);
  return exit_code_;
}

}  // namespace kyv::platform
