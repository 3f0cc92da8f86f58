// The user library root: stored in the `library` table, mirrored in
// AppState.library_path where the root-relative commands read it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

inline constexpr const char* kNoLibraryText = "未设置库路径";

// The current root as text, or nothing.
Result<std::optional<std::string>> get_library_path(AppState& state);
// Stores (or with nothing clears) the root, drops the running watcher and,
// with a root, starts the background set-up (purge on), not awaited.
Result<void> set_library_path(const AppHandle& app, AppState& state, const std::optional<std::string>& path);

Result<std::optional<std::string>> load_library_path_from_db(const AppHandle& app);
Result<void> clear_library_path_in_db(const AppHandle& app);
void spawn_library_path_background_setup(const AppHandle& app, const std::filesystem::path& root, bool purge);
// True when `root` is still the current library root.
bool is_current_library_path(AppState& state, const std::filesystem::path& root);

// Makes sure the system library layout exists and gives its root.
Result<std::string> get_system_library_root(const AppHandle& app);

}  // namespace kyv::doc_store
