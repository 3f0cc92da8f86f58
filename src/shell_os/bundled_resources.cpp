#include "shell_os/bundled_resources.h"

#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace kyv::bundled_resources {

namespace fs = std::filesystem;

namespace {

std::vector<Path> candidates(const std::optional<Path>& dir, std::string_view name) {
  std::vector<Path> out;
  const Path relative{std::string(name)};
  if (dir) {
    out.push_back(*dir / "resources" / relative);
    out.push_back(*dir / relative);
  }
  out.push_back(dev_resource_path(name));
  return out;
}

}  // namespace

std::optional<Path> resource_dir() {
  std::error_code ec;
  Path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

Path dev_resource_path(std::string_view name) {
  return Path(KYV_DEV_RESOURCES_DIR) / Path(std::string(name));
}

std::optional<Path> bundled_resource_dir_in(const std::optional<Path>& dir, std::string_view name) {
  for (const auto& candidate : candidates(dir, name)) {
    std::error_code ec;
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

Result<Path> resolve_bundled_resource_path_in(const std::optional<Path>& dir, std::string_view name) {
  for (const auto& candidate : candidates(dir, name)) {
    std::error_code ec;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return fail(fmt::format("未找到资源文件: {}", name));
}

std::optional<Path> bundled_resource_dir(std::string_view name) {
  return bundled_resource_dir_in(resource_dir(), name);
}

Result<Path> resolve_bundled_resource_path(std::string_view name) {
  return resolve_bundled_resource_path_in(resource_dir(), name);
}

}  // namespace kyv::bundled_resources
