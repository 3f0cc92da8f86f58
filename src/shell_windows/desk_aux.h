// The desk's auxiliary windows (tasks, library, settings, library search):
// one window per kind under a fixed label, reused while it exists, and the
// remembered bounds of the library window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/decode.h"
#include "core/managed_state.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::shell_windows {

struct DeskAuxKind {
  std::string_view kind;
  std::string_view label;
  std::string_view title;
  double width, height, min_width, min_height;
  std::string_view navigate_event;  // empty: the kind has none
};

inline constexpr DeskAuxKind kDeskAuxKinds[] = {
    {"task", "desk-aux-task", "任务/定时", 900, 640, 520, 400, ""},
    {"library", "desk-aux-library", "资料管理", 1200, 800, 900, 480, "desk-aux-library-navigate"},
    {"settings", "desk-aux-settings", "设置", 1200, 800, 900, 480, "desk-aux-settings-navigate"},
    {"library-search", "desk-aux-library-search", "资料搜索", 720, 640, 480, 360,
     "desk-aux-library-search-navigate"},
};
inline constexpr std::string_view kLibraryWindowLabel = "desk-aux-library";

// The kind of that exact (case-sensitive) name, or
// "unknown desk aux window kind: {kind}".
Result<const DeskAuxKind*> desk_aux_kind(std::string_view kind);
Result<std::string> desk_aux_label(std::string_view kind);

// Opens (or brings forward) the window of the kind, with the payload handed
// to it; answers the label. A new window is built in the background.
Result<std::string> open_desk_aux_window(platform::Shell& shell, ManagedStates& states, std::string_view kind,
                                         const std::optional<std::string>& payload_json);

// Rectangles in physical pixels.
struct Rect {
  int32_t x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// The saved bounds of the library window.
struct LibraryWindowState {
  uint8_t version = 1;
  int32_t left = 0, top = 0, width = 0, height = 0;
};
KYV_RECORD(LibraryWindowState, KYV_FIELD(version, "version"), KYV_FIELD(left, "left"), KYV_FIELD(top, "top"),
           KYV_FIELD(width, "width"), KYV_FIELD(height, "height"));

// The monitor a window is on (none when the shell cannot tell).
std::optional<Rect> monitor_rect(const platform::Shell& shell, const std::string& label);

// window-state/desk-aux-library.json under the platform's per-application
// directory (the data-directory override does not move it).
std::optional<std::filesystem::path> library_window_state_path(const platform::Shell& shell);

// Where an auxiliary window goes next to the main window: offset by 56 px
// (away from the monitor's centre horizontally, toward it vertically; down
// and right when main is near the centre), then kept on the monitor.
std::pair<int32_t, int32_t> place_aux_at_main_cascade(Rect main, int32_t aux_width, int32_t aux_height, Rect monitor);

// Places a new library window: its saved bounds clamped to a monitor, else
// cascaded from the main window, else centred.
void position_desk_aux_library_window(platform::Shell& shell, const std::string& label);

// Saves the library window's bounds (not when maximised or smaller than its
// minimum); other windows are ignored.
void save_desk_aux_library_window_state(platform::Shell& shell, const std::string& label);

}  // namespace kyv::shell_windows
