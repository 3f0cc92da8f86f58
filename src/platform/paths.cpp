#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kyv::platform {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  // No HOME: fall back to the password database, as the XDG rules intend.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    return fs::path(pw->pw_dir);
  }
  return {};
}

}  // namespace

fs::path xdg_data_home() {
  // A relative XDG path is invalid by the base-directory rules and ignored.
  if (const char* v = std::getenv("XDG_DATA_HOME"); v && *v && fs::path(v).is_absolute()) {
    return fs::path(v);
  }
  auto home = home_dir();
  if (home.empty()) return {};
  return home / ".local" / "share";
}

fs::path app_local_data_dir_for(std::string_view identifier) {
  auto base = xdg_data_home();
  if (base.empty()) return {};
  return base / std::string(identifier);
}

}  // namespace kyv::platform
