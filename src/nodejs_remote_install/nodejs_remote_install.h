// Where the managed Node.js runtime lives and how a child is pointed at it.
//
// The runtime's layout is fixed: <app data>/kyv-cli/host-tools/nodejs, with
// `current` linking the active version whose `bin` holds node, npm and npx.
// The installer itself (versions, download, unpack) extends this module.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/process.h"
#include "core/result.h"

namespace kyv::platform {
class Shell;
}

namespace kyv::nodejs_remote_install {

// <app data>/kyv-cli/host-tools/nodejs; only computed, nothing is created.
Result<std::filesystem::path> kyv_nodejs_base_dir(const platform::Shell& shell);

// <base>/current/bin/npx when that file exists.
std::optional<std::filesystem::path> resolve_kyv_npx_path(const platform::Shell& shell);

// The managed executable for "node", "npm" or "npx" when it exists; none for
// any other command or without a base folder.
std::optional<std::filesystem::path> resolve_node_command_path(const platform::Shell& shell, std::string_view command);

// `bin_dir`, ":" and this program's PATH; the folder alone when PATH is
// unset, empty or not valid UTF-8.
std::string build_path_with_nodejs(const std::filesystem::path& bin_dir);

// When the managed bin folder exists, the child's PATH becomes
// `build_path_with_nodejs` of it (replacing any PATH set on the options
// before); otherwise the options stay as they are.
void inject_nodejs_env(process::SpawnOptions& options, const platform::Shell& shell);

}  // namespace kyv::nodejs_remote_install
