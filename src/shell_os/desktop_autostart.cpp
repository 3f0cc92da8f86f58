#include "shell_os/desktop_autostart.h"

#include <pwd.h>
#include <unistd.h>

#include <fmt/format.h>

#include "app_config/config.h"
#include "core/env.h"
#include "core/files.h"
#include "core/utf8.h"

namespace kyv::desktop_autostart {

namespace fs = std::filesystem;

namespace {

fs::path config_home() {
  // A relative XDG path is invalid by the base-directory rules and ignored.
  if (auto v = env::get("XDG_CONFIG_HOME"); v && !v->empty() && fs::path(*v).is_absolute()) {
    return fs::path(*v);
  }
  if (auto home = env::get("HOME"); home && !home->empty()) return fs::path(*home) / ".config";
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir) / ".config";
  }
  return {};
}

// One argument of an Exec line: quoted, with the characters the desktop
// entry rules reserve inside quotes escaped, then the value-level escapes.
std::string exec_argument(const std::string& arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // field codes start with %
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

Result<fs::path> entry_path_or_error() {
  fs::path path = autostart_entry_path();
  if (path.empty()) return fail("cannot resolve the user configuration folder (HOME is not set)");
  return path;
}

std::string entry_text() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const auto& config = app_config::app_config();
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name={}\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      config.product_name, exec_argument(exe.string()));
}

}  // namespace

fs::path autostart_entry_path() {
  fs::path base = config_home();
  if (base.empty()) return {};
  return base / "autostart" / (app_config::identifier() + ".desktop");
}

Result<bool> query_launch_at_login_enabled() {
  KYV_TRY(auto path, entry_path_or_error());
  KYV_TRY(auto text, files::read_file_if_exists(path));
  if (!text) return false;
  // Desktops switch an entry off by adding one of these keys to the user's copy.
  bool in_main_group = false;
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = utf8::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_main_group) continue;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = utf8::trim(line.substr(0, eq));
    std::string_view value = utf8::trim(line.substr(eq + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

Result<void> apply_launch_at_login(ManagedStates* states, bool enabled) {
  KYV_TRY(auto path, entry_path_or_error());
  if (enabled) {
    if (auto written = files::write_file_atomic(path, entry_text()); !written) {
      return fail(fmt::format("write autostart entry {}: {}", path.string(), written.error()));
    }
  } else {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(fmt::format("remove autostart entry {}: {}", path.string(), ec.message()));
  }
  if (auto tray = states ? states->get<LaunchAtLoginTrayState>() : nullptr) {
    std::lock_guard<std::mutex> lock(tray->mu);
    if (tray->set_checked) tray->set_checked(enabled);
  }
  return ok();
}

}  // namespace kyv::desktop_autostart
