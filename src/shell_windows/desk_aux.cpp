#include "shell_windows/desk_aux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "core/log.h"
#include "core/runtime.h"
#include "core/utf8.h"
#include "platform/shell.h"
#include "shell_windows/doc_window.h"

namespace kyv::shell_windows {

namespace fs = std::filesystem;

namespace {

constexpr int32_t kLibraryMinWidth = 900;
constexpr int32_t kLibraryMinHeight = 480;

int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

int32_t px(double v) { return clamp32(static_cast<int64_t>(std::llround(v))); }

Rect to_rect(const platform::Monitor& m) {
  return {m.x, m.y, std::max<int32_t>(m.width, 0), std::max<int32_t>(m.height, 0)};
}

// Keeps [pos, pos + size) on [lo, lo + span): pulled back from the far edge,
// then never before the near one.
int32_t keep_on(int64_t pos, int64_t size, int64_t lo, int64_t span) {
  if (pos + size > lo + span) pos = lo + span - size;
  return clamp32(std::max(pos, lo));
}

Json state_json(const LibraryWindowState& s) {
  Json out = Json::object();
  out["version"] = s.version;
  out["left"] = s.left;
  out["top"] = s.top;
  out["width"] = s.width;
  out["height"] = s.height;
  return out;
}

std::optional<LibraryWindowState> read_saved_state(const platform::Shell& shell) {
  auto path = library_window_state_path(shell);
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto state = decode::decode_text<LibraryWindowState>(text.str());
  if (!state || state->version != 1 || state->width <= 0 || state->height <= 0) return std::nullopt;
  return *state;
}

// Directories made here are the owner's alone: the per-application
// directory may also be where the program keeps its data.
bool ensure_owner_only_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir && !ensure_owner_only_dirs(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return fs::is_directory(dir, ec);
}

bool write_replacing(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp += ".tmp";
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool place_from_saved_bounds(platform::Shell& shell, const std::string& label) {
  auto saved = read_saved_state(shell);
  if (!saved) return false;
  const int64_t cx = int64_t{saved->left} + saved->width / 2;
  const int64_t cy = int64_t{saved->top} + saved->height / 2;
  std::optional<Rect> monitor;
  if (auto monitors = shell.available_monitors()) {
    for (const auto& m : *monitors) {
      Rect r = to_rect(m);
      if (r.x <= cx && cx < int64_t{r.x} + r.width && r.y <= cy && cy < int64_t{r.y} + r.height) {
        monitor = r;
        break;
      }
    }
  }
  if (!monitor) monitor = monitor_rect(shell, label);
  if (!monitor) return false;
  const int32_t w = std::min(std::max(monitor->width, kLibraryMinWidth), std::max(saved->width, kLibraryMinWidth));
  const int32_t h =
      std::min(std::max(monitor->height, kLibraryMinHeight), std::max(saved->height, kLibraryMinHeight));
  const int32_t x = keep_on(saved->left, w, monitor->x, monitor->width);
  const int32_t y = keep_on(saved->top, h, monitor->y, monitor->height);
  return shell.set_window_size(label, w, h) && shell.set_window_position(label, x, y);
}

bool place_in_cascade(platform::Shell& shell, const std::string& label) {
  auto main = shell.window("main");
  auto aux = shell.window(label);
  if (!main || !main->shown || !aux) return false;
  auto monitor = monitor_rect(shell, label);
  if (!monitor) monitor = monitor_rect(shell, "main");
  if (!monitor) return false;
  Rect main_rect{px(main->x), px(main->y), px(main->width), px(main->height)};
  auto [x, y] = place_aux_at_main_cascade(main_rect, px(aux->width), px(aux->height), *monitor);
  (void)shell.set_window_position(label, x, y);
  return true;
}

void build_desk_aux_window(platform::Shell& shell, ManagedStates& states, const DeskAuxKind& kind,
                           const std::optional<std::string>& payload) {
  platform::WindowSpec spec;
  spec.label = std::string(kind.label);
  spec.page = "index.html";
  spec.title = std::string(kind.title);
  spec.width = kind.width;
  spec.height = kind.height;
  spec.min_width = kind.min_width;
  spec.min_height = kind.min_height;
  spec.decorations = false;
  spec.transparent = true;
  auto built = shell.create_window(spec);
  if (built && kind.label == kLibraryWindowLabel && shell.window(spec.label)) {
    position_desk_aux_library_window(shell, spec.label);
  }
  if (auto builds = states.get<DeskAuxWindowBuilds>()) {
    std::lock_guard lock(builds->mu);
    builds->labels.erase(spec.label);
  }
  auto payloads = states.get<DeskAuxWindowPayloads>();
  if (built) {
    if (kind.navigate_event.empty() || !payloads || !shell.window(spec.label)) return;
    // Whatever the table holds now: a request made during the build may
    // have replaced this one's payload.
    if (auto text = text_window_payload(*payloads, spec.label)) shell.emit(std::string(kind.navigate_event), *text);
    return;
  }
  log::raw(fmt::format("open_desk_aux_window build error: {}", built.error()));
  if (payload && payloads) {
    std::lock_guard lock(payloads->mu);
    auto it = payloads->by_label.find(spec.label);
    if (it != payloads->by_label.end() && it->second == *payload) payloads->by_label.erase(it);
  }
}

}  // namespace

Result<const DeskAuxKind*> desk_aux_kind(std::string_view kind) {
  for (const auto& k : kDeskAuxKinds) {
    if (k.kind == kind) return &k;
  }
  return fail(fmt::format("unknown desk aux window kind: {}", kind));
}

Result<std::string> desk_aux_label(std::string_view kind) {
  KYV_TRY(auto k, desk_aux_kind(kind));
  return std::string(k->label);
}

Result<std::string> open_desk_aux_window(platform::Shell& shell, ManagedStates& states, std::string_view kind_text,
                                         const std::optional<std::string>& payload_json) {
  KYV_TRY(const DeskAuxKind* kind, desk_aux_kind(utf8::trim(kind_text)));
  const std::string label(kind->label);
  if (payload_json) {
    if (auto payloads = states.get<DeskAuxWindowPayloads>()) {
      std::lock_guard lock(payloads->mu);
      payloads->by_label[label] = *payload_json;
    }
  }
  if (shell.window(label)) {
    (void)shell.unminimize_window(label);
    (void)shell.show_window(label);
    (void)shell.focus_window(label);
    if (payload_json && !kind->navigate_event.empty()) shell.emit(std::string(kind->navigate_event), *payload_json);
    return label;
  }
  if (auto builds = states.get<DeskAuxWindowBuilds>()) {
    std::lock_guard lock(builds->mu);
    if (!builds->labels.insert(label).second) return label;  // a build is under way
  }
  rt::spawn([&shell, &states, kind, payload_json] { build_desk_aux_window(shell, states, *kind, payload_json); });
  return label;
}

std::optional<Rect> monitor_rect(const platform::Shell& shell, const std::string& label) {
  auto monitor = shell.window_monitor(label);
  if (!monitor || !*monitor) return std::nullopt;
  return to_rect(**monitor);
}

std::optional<fs::path> library_window_state_path(const platform::Shell& shell) {
  auto dir = shell.app_local_data_dir();
  if (dir.empty()) return std::nullopt;
  return dir / "window-state" / "desk-aux-library.json";
}

std::pair<int32_t, int32_t> place_aux_at_main_cascade(Rect main, int32_t aux_width, int32_t aux_height,
                                                      Rect monitor) {
  const int64_t cx = int64_t{main.x} + main.width / 2, cy = int64_t{main.y} + main.height / 2;
  const int64_t ox = int64_t{monitor.x} + monitor.width / 2, oy = int64_t{monitor.y} + monitor.height / 2;
  int64_t dx = 56, dy = 56;
  if (std::llabs(cx - ox) > 96 || std::llabs(cy - oy) > 96) {
    dx = cx < ox ? -56 : 56;
    dy = cy < oy ? 56 : -56;
  }
  return {keep_on(int64_t{main.x} + dx, aux_width, monitor.x, monitor.width),
          keep_on(int64_t{main.y} + dy, aux_height, monitor.y, monitor.height)};
}

void position_desk_aux_library_window(platform::Shell& shell, const std::string& label) {
  if (place_from_saved_bounds(shell, label)) return;
  if (place_in_cascade(shell, label)) return;
  (void)shell.center_window(label);
}

void save_desk_aux_library_window_state(platform::Shell& shell, const std::string& label) {
  if (label != kLibraryWindowLabel) return;
  auto w = shell.window(label);
  if (!w || w->maximized) return;
  LibraryWindowState state;
  state.left = px(w->x);
  state.top = px(w->y);
  state.width = std::max(px(w->width), 0);
  state.height = std::max(px(w->height), 0);
  if (state.width < kLibraryMinWidth || state.height < kLibraryMinHeight) return;
  auto path = library_window_state_path(shell);
  if (!path || !ensure_owner_only_dirs(path->parent_path())) return;
  (void)write_replacing(*path, dump_compact(state_json(state)));
}

}  // namespace kyv::shell_windows
