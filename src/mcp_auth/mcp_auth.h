// Tool-server secrets in the secret store (our stand-in for the Keychain):
// the server's token, its OAuth credential record and the credential values
// of its configuration, all under the service "com.quelmar.kyv.mcp". The
// server id goes into the account unchanged.
//
// Every operation can block: never call one on the main executor.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::platform {
class Shell;
}
namespace kyv::commands {
class Router;
}

namespace kyv::mcp_auth {

inline constexpr std::string_view kService = "com.quelmar.kyv.mcp";

std::string server_account(std::string_view server_id);  // "mcp-server:{}"
std::string oauth_account(std::string_view server_id);   // "mcp-oauth:{}"
std::string config_account(std::string_view server_id);  // "mcp-config:{}"

// `shell` names the data folder of the file backend (null: none).

// The secret as text (invalid UTF-8 replaced with U+FFFD), none when not set.
Result<std::optional<std::string>> get_mcp_server_secret(const platform::Shell* shell, std::string_view server_id);
// The OAuth credential record's bytes as stored.
Result<std::optional<std::string>> get_mcp_oauth_credentials(const platform::Shell* shell,
                                                             std::string_view server_id);
// Stores the value as received (not trimmed).
Result<void> set_mcp_server_secret_impl(const platform::Shell* shell, std::string_view server_id,
                                        std::string_view value);
Result<void> clear_mcp_server_secret_impl(const platform::Shell* shell, std::string_view server_id);
Result<void> clear_mcp_oauth_credentials(const platform::Shell* shell, std::string_view server_id);

// The credential values of a server's configuration, kept out of the registry file.
Result<std::optional<std::string>> get_mcp_config_credentials(const platform::Shell* shell,
                                                              std::string_view server_id);
Result<void> set_mcp_config_credentials(const platform::Shell* shell, std::string_view server_id,
                                        std::string_view bytes);
Result<void> clear_mcp_config_credentials(const platform::Shell* shell, std::string_view server_id);

// `set_mcp_server_secret`, `get_mcp_server_secret_status`, `clear_mcp_server_secret`.
void register_commands(commands::Router& router);

}  // namespace kyv::mcp_auth
