#include "shell_os/capability_paths.h"

#include <system_error>

#include "platform/shell.h"

namespace kyv::capabilities::paths {

namespace {

Result<Path> under_data_dir(const platform::Shell& shell, std::initializer_list<std::string_view> parts) {
  KYV_TRY(Path path, app_data(shell));
  for (auto part : parts) path /= Path(std::string(part));
  return path;
}

}  // namespace

std::string plugin_dir_name(std::string_view plugin_id) {
  std::string out;
  for (std::size_t i = 0; i < plugin_id.size();) {
    unsigned char c = static_cast<unsigned char>(plugin_id[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    out += keep ? static_cast<char>(c) : '_';
    // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
    ++i;
    while (c >= 0xC0 && i < plugin_id.size() && (static_cast<unsigned char>(plugin_id[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

Result<Path> app_data(const platform::Shell& shell) {
  Path dir = shell.app_local_data_dir();
  if (dir.empty()) return fail(std::string(kNoDataDir));
  return dir;
}

Result<Path> host_tools_overlay_dir(const platform::Shell& shell) {
  return under_data_dir(shell, {"capabilities", "host_tools"});
}
Result<Path> plugins_inbox(const platform::Shell& shell) { return under_data_dir(shell, {"plugins", "inbox"}); }
Result<Path> plugins_staging(const platform::Shell& shell) {
  return under_data_dir(shell, {"plugins", "staging"});
}
Result<Path> plugins_config_dir(const platform::Shell& shell) {
  return under_data_dir(shell, {"plugins", "config"});
}
Result<Path> plugins_audit_dir(const platform::Shell& shell) { return under_data_dir(shell, {"plugins", "audit"}); }
Result<Path> plugin_data_dir(const platform::Shell& shell, std::string_view plugin_id) {
  std::string name = plugin_dir_name(plugin_id);
  return under_data_dir(shell, {"plugins", "data", name});
}
Result<Path> plugins_roles_json(const platform::Shell& shell) {
  return under_data_dir(shell, {"plugins", "roles.json"});
}
Result<Path> plugins_loaded_json(const platform::Shell& shell) {
  return under_data_dir(shell, {"plugins", "loaded.json"});
}
Result<Path> plugins_contributions_json(const platform::Shell& shell) {
  return under_data_dir(shell, {"plugins", "contributions.json"});
}
Result<Path> plugins_role_policies_json(const platform::Shell& shell) {
  return under_data_dir(shell, {"plugins", "role_policies.json"});
}

Result<void> fs_create_dir_all(const Path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(ec.message());
  return ok();
}

Result<void> ensure_capability_dirs(const platform::Shell& shell) {
  static constexpr std::string_view kTree[][2] = {
      {"capabilities", "host_tools"}, {"capabilities", "llm_tools"}, {"plugins", "inbox"},
      {"plugins", "staging"},         {"plugins", "config"},         {"plugins", "data"},
  };
  for (const auto& [first, second] : kTree) {
    KYV_TRY(Path dir, under_data_dir(shell, {first, second}));
    KYV_TRY_VOID(fs_create_dir_all(dir));
  }
  return ok();
}

}  // namespace kyv::capabilities::paths
