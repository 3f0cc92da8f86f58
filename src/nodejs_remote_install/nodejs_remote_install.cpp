#include "nodejs_remote_install/nodejs_remote_install.h"

#include <cstdlib>
#include <system_error>

#include "core/utf8.h"
#include "shell_os/capability_paths.h"

namespace kyv::nodejs_remote_install {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> managed_bin_dir(const platform::Shell& shell) {
  auto base = kyv_nodejs_base_dir(shell);
  if (!base) return std::nullopt;
  return *base / "current" / "bin";
}

std::optional<fs::path> managed_program(const platform::Shell& shell, std::string_view name) {
  auto bin = managed_bin_dir(shell);
  if (!bin) return std::nullopt;
  fs::path program = *bin / std::string(name);
  std::error_code ec;
  if (!fs::exists(program, ec)) return std::nullopt;
  return program;
}

}  // namespace

Result<fs::path> kyv_nodejs_base_dir(const platform::Shell& shell) {
  KYV_TRY(fs::path data, capabilities::paths::app_data(shell));
  return data / "kyv-cli" / "host-tools" / "nodejs";
}

std::optional<fs::path> resolve_kyv_npx_path(const platform::Shell& shell) { return managed_program(shell, "npx"); }

std::optional<fs::path> resolve_node_command_path(const platform::Shell& shell, std::string_view command) {
  if (command == "npx") return resolve_kyv_npx_path(shell);
  if (command == "node" || command == "npm") return managed_program(shell, command);
  return std::nullopt;
}

std::string build_path_with_nodejs(const fs::path& bin_dir) {
  const char* own = std::getenv("PATH");
  if (own == nullptr || *own == '\0' || !utf8::is_valid(own)) return bin_dir.string();
  return bin_dir.string() + ":" + own;
}

void inject_nodejs_env(process::SpawnOptions& options, const platform::Shell& shell) {
  auto bin = managed_bin_dir(shell);
  std::error_code ec;
  if (!bin || !fs::is_directory(*bin, ec)) return;
  options.set_env("PATH", build_path_with_nodejs(*bin));
}

}  // namespace kyv::nodejs_remote_install
