// The shell: what the rest of the program asks of the windowing platform.
//
// Everything above this layer talks to the platform through this interface:
// events to the windows, window records, exit, data directories. The headless
// implementation keeps windows as records and fans events out to subscribers;
// a desktop implementation can provide the same calls later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace kyv::platform {

// Sizes are logical pixels; the shell places a window created without a
// position.
struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // page of the embedded front end, or an outside URL
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool transparent = false;
};

// Position and size are the outer rectangle in physical pixels.
struct WindowState {
  std::string label;
  std::string page;
  std::string title;
  double x = 0, y = 0, width = 0, height = 0;
  bool shown = false;
  bool focused = false;
  bool minimized = false;
  bool maximized = false;
  bool fullscreen = false;
  bool decorations = true;
  bool transparent = false;
  int attention_requests = 0;  // informational attention requests so far
};

// A monitor's rectangle in physical pixels, desktop coordinates.
struct Monitor {
  int32_t x = 0, y = 0, width = 0, height = 0;
  double scale_factor = 1.0;
};

// What happened to a window, told to the window-event callback.
struct WindowEvent {
  enum class Kind { Resized, Focused, Unfocused, CloseRequested, Destroyed };
  std::string label;
  Kind kind = Kind::Resized;
  double width = 0, height = 0;  // Resized: the new inner size, physical pixels
};

// The tray icon: its menu and what a click on the icon does.
struct TrayMenuItem {
  std::string id;
  std::string label;
  bool check = false;  // a check item
  bool checked = false;
  bool enabled = true;
};

struct TraySpec {
  std::string tooltip;
  std::optional<std::filesystem::path> icon;  // none: no image
  std::vector<TrayMenuItem> menu;
  bool menu_on_left_click = false;  // otherwise the menu opens on a right click only
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Down, Up };

struct TrayClick {
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Down;
};

using TrayMenuHandler = std::function<void(const std::string& item_id)>;
using TrayIconHandler = std::function<void(const TrayClick&)>;

// One emitted event: name and JSON payload, delivered to every window.
struct Event {
  std::string name;
  Json payload;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Broadcasts an event to every window (and every subscriber).
  virtual void emit(const std::string& name, const Json& payload) = 0;
  // Subscribes to every emitted event; returns an id for unsubscribe.
  virtual uint64_t subscribe(std::function<void(const Event&)> fn) = 0;
  virtual void unsubscribe(uint64_t id) = 0;

  // Windows by label.
  virtual Result<void> create_window(const WindowSpec& spec) = 0;
  virtual std::optional<WindowState> window(const std::string& label) const = 0;
  virtual std::vector<std::string> window_labels() const = 0;
  virtual Result<void> show_window(const std::string& label) = 0;
  virtual Result<void> hide_window(const std::string& label) = 0;
  virtual Result<void> focus_window(const std::string& label) = 0;
  virtual Result<void> close_window(const std::string& label) = 0;
  virtual Result<void> set_window_bounds(const std::string& label, double x, double y, double width,
                                         double height) = 0;
  virtual Result<void> set_window_size(const std::string& label, double width, double height) = 0;
  virtual Result<void> set_window_position(const std::string& label, double x, double y) = 0;
  virtual Result<void> center_window(const std::string& label) = 0;
  virtual Result<void> unminimize_window(const std::string& label) = 0;
  virtual Result<void> set_window_fullscreen(const std::string& label, bool fullscreen) = 0;
  // The informational kind: a short, one-time request for the user's attention.
  virtual Result<void> request_user_attention(const std::string& label) = 0;

  // Called for every event of every window, on the thread that caused it.
  virtual void set_window_event_callback(std::function<void(const WindowEvent&)> fn) = 0;

  // The monitors available now, and the one a window is on (none when it
  // lies on none).
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<std::optional<Monitor>> window_monitor(const std::string& label) const = 0;

  // The tray icon, built once with its handlers; then its check marks.
  virtual Result<void> set_tray(const TraySpec& spec, TrayMenuHandler on_menu, TrayIconHandler on_icon) = 0;
  virtual Result<void> set_tray_item_checked(const std::string& item_id, bool checked) = 0;

  // Ends the process with the code once pending answers are sent.
  virtual void request_exit(int code) = 0;

  // The platform's per-application data directory ($XDG_DATA_HOME/<identifier>).
  virtual std::filesystem::path app_local_data_dir() const = 0;
};

}  // namespace kyv::platform
