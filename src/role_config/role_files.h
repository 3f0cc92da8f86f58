// Where the four role files live and how they are replaced.
//
// The files lie directly in the shell's per-application data directory
// (`capabilities::paths::app_data`); KYVEDITOR_APP_DATA_DIR does not move
// them. Readers treat a missing, unreadable or invalid file as empty.
//
// Writers: each file has one process-wide mutex held around its whole
// load-change-write, so concurrent changes in this process are never lost.
// A file is replaced through the core's atomic writer (temporary file, then
// rename), in the files' own layout. A file that exists but cannot be read or
// parsed is first kept as "<name>.corrupt-<unix seconds>" (with a line on
// standard error), so a save never silently destroys what the user had.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::role_config {

using AppHandle = doc_store::AppHandle;
namespace fs = std::filesystem;

enum class RoleFile { CustomRoles, Overrides, PluginRoles, PluginPolicies };

// The mutex of one role file (all data directories of the process share it).
std::mutex& role_file_mutex(RoleFile file);

// The shell's per-application data directory, or its error text (also when
// the handle has no shell).
Result<fs::path> role_data_dir(const AppHandle& app);

// roles.json in the data directory.
Result<fs::path> custom_roles_path(const AppHandle& app);
// plugins/roles.json and plugins/role_policies.json.
Result<fs::path> plugin_roles_path(const AppHandle& app);
Result<fs::path> plugin_role_policies_path(const AppHandle& app);

// The whole file as text, or nothing when it is missing or cannot be read.
std::optional<std::string> read_role_file(const fs::path& path);

// Replaces `path` with `text`. When the file exists and `readable` refuses
// its content (or it cannot be read), it is renamed aside first. Call with
// the file's mutex held.
Result<void> replace_role_file(const fs::path& path, std::string_view text,
                               const std::function<bool(std::string_view)>& readable);

}  // namespace kyv::role_config
