#include "mcp_auth/mcp_auth.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "secret_store/secret_store.h"
#include "shell_os/capability_paths.h"

namespace kyv::mcp_auth {
namespace {

namespace fs = std::filesystem;

// The file backend's folder; empty when the shell cannot name one (the
// Secret Service needs none, the file backend then fails with the path text).
fs::path data_dir(const platform::Shell* shell) {
  if (!shell) return {};
  auto dir = capabilities::paths::app_data(*shell);
  return dir ? *dir : fs::path();
}

Result<std::optional<std::string>> read_item(const platform::Shell* shell, const std::string& account) {
  if (secret_store::backend() == secret_store::Backend::File && data_dir(shell).empty())
    return fail(fmt::format("macOS Keychain read failed: {}", capabilities::paths::kNoDataDir));
  auto found = secret_store::read(data_dir(shell), kService, account);
  if (!found) return fail(fmt::format("macOS Keychain read failed: {}", found.error()));
  return found;
}

Result<void> write_item(const platform::Shell* shell, const std::string& account, std::string_view bytes) {
  if (secret_store::backend() == secret_store::Backend::File && data_dir(shell).empty())
    return fail(fmt::format("macOS Keychain write failed: {}", capabilities::paths::kNoDataDir));
  auto written = secret_store::write(data_dir(shell), kService, account, bytes);
  if (!written) return fail(fmt::format("macOS Keychain write failed: {}", written.error()));
  return ok();
}

Result<void> delete_item(const platform::Shell* shell, const std::string& account) {
  if (secret_store::backend() == secret_store::Backend::File && data_dir(shell).empty())
    return fail(fmt::format("macOS Keychain delete failed: {}", capabilities::paths::kNoDataDir));
  auto removed = secret_store::remove(data_dir(shell), kService, account);
  if (!removed) return fail(fmt::format("macOS Keychain delete failed: {}", removed.error()));
  return ok();
}

}  // namespace

std::string server_account(std::string_view server_id) { return fmt::format("mcp-server:{}", server_id); }
std::string oauth_account(std::string_view server_id) { return fmt::format("mcp-oauth:{}", server_id); }
std::string config_account(std::string_view server_id) { return fmt::format("mcp-config:{}", server_id); }

Result<std::optional<std::string>> get_mcp_server_secret(const platform::Shell* shell, std::string_view server_id) {
  KYV_TRY(auto bytes, read_item(shell, server_account(server_id)));
  if (!bytes) return bytes;
  return std::optional<std::string>(utf8::from_lossy(*bytes));
}

Result<std::optional<std::string>> get_mcp_oauth_credentials(const platform::Shell* shell,
                                                             std::string_view server_id) {
  return read_item(shell, oauth_account(server_id));
}

Result<void> set_mcp_server_secret_impl(const platform::Shell* shell, std::string_view server_id,
                                        std::string_view value) {
  return write_item(shell, server_account(server_id), value);
}

Result<void> clear_mcp_server_secret_impl(const platform::Shell* shell, std::string_view server_id) {
  return delete_item(shell, server_account(server_id));
}

Result<void> clear_mcp_oauth_credentials(const platform::Shell* shell, std::string_view server_id) {
  return delete_item(shell, oauth_account(server_id));
}

Result<std::optional<std::string>> get_mcp_config_credentials(const platform::Shell* shell,
                                                              std::string_view server_id) {
  return read_item(shell, config_account(server_id));
}

Result<void> set_mcp_config_credentials(const platform::Shell* shell, std::string_view server_id,
                                        std::string_view bytes) {
  return write_item(shell, config_account(server_id), bytes);
}

Result<void> clear_mcp_config_credentials(const platform::Shell* shell, std::string_view server_id) {
  return delete_item(shell, config_account(server_id));
}

}  // namespace kyv::mcp_auth
