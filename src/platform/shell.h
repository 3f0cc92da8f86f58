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
};

struct WindowState {
  std::string label;
  std::string page;
  std::string title;
  double x = 0, y = 0, width = 0, height = 0;
  bool shown = false;
  bool focused = false;
  bool minimized = false;
};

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

  // Ends the process with the code once pending answers are sent.
  virtual void request_exit(int code) = 0;

  // The platform's per-application data directory ($XDG_DATA_HOME/<identifier>).
  virtual std::filesystem::path app_local_data_dir() const = 0;
};

}  // namespace kyv::platform
