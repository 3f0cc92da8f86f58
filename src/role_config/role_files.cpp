#include "role_config/role_files.h"

#include <fmt/format.h>

#include <chrono>

#include "core/files.h"
#include "core/log.h"
#include "platform/shell.h"
#include "shell_os/capability_paths.h"

namespace kyv::role_config {

std::mutex& role_file_mutex(RoleFile file) {
  static std::mutex mutexes[4];
  return mutexes[static_cast<int>(file)];
}

Result<fs::path> role_data_dir(const AppHandle& app) {
  if (!app.shell) return fail(std::string(capabilities::paths::kNoDataDir));
  return capabilities::paths::app_data(*app.shell);
}

Result<fs::path> custom_roles_path(const AppHandle& app) {
  KYV_TRY(fs::path dir, role_data_dir(app));
  return dir / "roles.json";
}

Result<fs::path> plugin_roles_path(const AppHandle& app) {
  if (!app.shell) return fail(std::string(capabilities::paths::kNoDataDir));
  return capabilities::paths::plugins_roles_json(*app.shell);
}

Result<fs::path> plugin_role_policies_path(const AppHandle& app) {
  if (!app.shell) return fail(std::string(capabilities::paths::kNoDataDir));
  return capabilities::paths::plugins_role_policies_json(*app.shell);
}

std::optional<std::string> read_role_file(const fs::path& path) {
  auto bytes = files::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<void> replace_role_file(const fs::path& path, std::string_view text,
                               const std::function<bool(std::string_view)>& readable) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) {
    auto current = read_role_file(path);
    if (!current || !readable(*current)) {
      const auto secs =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count();
      auto kept = files::set_aside(path, fmt::format("corrupt-{}", secs < 0 ? 0 : secs));
      if (!kept) return fail(fmt::format("failed to keep unreadable {}: {}", path.string(), kept.error()));
      log::line("role_config", fmt::format("kept unreadable {} as {}", path.string(), kept->string()));
    }
  }
  return files::write_file_atomic(path, text);
}

}  // namespace kyv::role_config
