// Indexable walk of a library base, and one-level listings of the system
// space and the system library for the sidebar.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "doc_store/documents.h"

namespace kyv::doc_store {

// Appends every indexable file below `dir` (paths relative to `base`). Links
// to folders are followed; a folder already on the current walk path is not
// entered again, so a link cycle ends while two links to one folder are both
// listed.
Result<void> walk_indexable(const std::filesystem::path& base, const std::filesystem::path& dir,
                            std::vector<DocItem>& out);

Result<std::vector<DocItem>> list_files_for_index(AppState& state);
Result<std::vector<DocItem>> list_files_for_index_for_base(const std::string& base);
Result<std::vector<std::string>> list_indexable_paths_for_base(const std::string& base);

Result<std::vector<DocItem>> vault_list_dir(const AppHandle& app, const std::optional<std::string>& dir);
Result<std::vector<DocItem>> system_library_list_dir(const AppHandle& app, const std::optional<std::string>& dir);

Result<std::string> vault_rel_path_from_abs(const AppHandle& app, const std::filesystem::path& abs);

}  // namespace kyv::doc_store
