#include "platform/headless_shell.h"

#include <fmt/format.h>

#include "platform/paths.h"

namespace kyv::platform {

namespace {

std::string no_window(const std::string& label) {
  return fmt::format("window not found: {}", label);
}

}  // namespace

HeadlessShell::HeadlessShell(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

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

Result<void> HeadlessShell::create_window(const WindowSpec& spec) {
  if (spec.label.empty()) return fail("window label must not be empty");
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
  state.shown = spec.visible;
  state.focused = spec.visible && spec.focus;
  if (state.focused) {
    for (auto& [label, other] : windows_) other.focused = false;
  }
  windows_.emplace(spec.label, std::move(state));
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
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.shown = true;
  it->second.minimized = false;
  return ok();
}

Result<void> HeadlessShell::hide_window(const std::string& label) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.shown = false;
  it->second.focused = false;
  return ok();
}

Result<void> HeadlessShell::focus_window(const std::string& label) {
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  // A hidden window cannot hold the focus; focusing does not show it.
  if (!it->second.shown) return ok();
  for (auto& [other_label, other] : windows_) other.focused = false;
  it->second.focused = true;
  it->second.minimized = false;
  return ok();
}

Result<void> HeadlessShell::close_window(const std::string& label) {
  std::lock_guard lock(windows_mu_);
  if (windows_.erase(label) == 0) return fail(no_window(label));
  return ok();
}

Result<void> HeadlessShell::set_window_bounds(const std::string& label, double x, double y,
                                              double width, double height) {
  if (!(width >= 0) || !(height >= 0)) return fail("window size must not be negative");
  std::lock_guard lock(windows_mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return fail(no_window(label));
  it->second.x = x;
  it->second.y = y;
  it->second.width = width;
  it->second.height = height;
  return ok();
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
  return app_local_data_dir_for(kAppIdentifier);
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
