// Where installed plug-ins and capability overlays live: a fixed tree under
// the platform's per-application data directory. It does not follow the
// KYVEDITOR_APP_DATA_DIR override that moves the database and the library;
// capability files always live here. Nothing is cached: every call asks the
// shell for the data directory again.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::capabilities::paths {

using Path = std::filesystem::path;

// Text of a shell that cannot name its data directory.
inline constexpr std::string_view kNoDataDir = "cannot resolve the application data directory";

Result<Path> app_data(const platform::Shell& shell);

Result<Path> host_tools_overlay_dir(const platform::Shell& shell);  // capabilities/host_tools
Result<Path> plugins_inbox(const platform::Shell& shell);           // plugins/inbox
Result<Path> plugins_staging(const platform::Shell& shell);         // plugins/staging
Result<Path> plugins_config_dir(const platform::Shell& shell);      // plugins/config
Result<Path> plugins_audit_dir(const platform::Shell& shell);       // plugins/audit
// plugins/data/<id>, every character other than an ASCII letter, digit or "-"
// replaced by one "_".
Result<Path> plugin_data_dir(const platform::Shell& shell, std::string_view plugin_id);
// The folder name of a plug-in id under that rule (also used for the
// plug-in's prompt-skill folder).
std::string plugin_dir_name(std::string_view plugin_id);

Result<Path> plugins_roles_json(const platform::Shell& shell);          // plugins/roles.json
Result<Path> plugins_loaded_json(const platform::Shell& shell);         // plugins/loaded.json
Result<Path> plugins_contributions_json(const platform::Shell& shell);  // plugins/contributions.json
Result<Path> plugins_role_policies_json(const platform::Shell& shell);  // plugins/role_policies.json

// Creates the folder and its missing parents; an existing folder is success.
Result<void> fs_create_dir_all(const Path& path);

// Creates capabilities/host_tools, capabilities/llm_tools, plugins/inbox,
// plugins/staging, plugins/config and plugins/data, in this order; stops at
// the first failure and answers its text.
Result<void> ensure_capability_dirs(const platform::Shell& shell);

}  // namespace kyv::capabilities::paths
