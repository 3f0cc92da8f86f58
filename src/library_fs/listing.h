// Listing, moving and creating folders in the places a tool path reaches
// (see paths.h). Every folder listed, every entry moved and every folder
// created passes the same containment check against its place as the paths
// themselves, so a link inside a place never lets the model see or change
// anything outside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::library_fs {

inline constexpr std::string_view kUserLibraryRootLabel = "（用户资料库根目录）";

// The names of a folder's entries in the order the system gives them: lossy
// UTF-8, "/" appended to folders (links followed; a broken link is a file),
// names beginning with "." and entries that fail to read left out.
// "目录不存在: {}", "不是目录: {}" (absolute path) or "读取目录失败: {}".
Result<std::vector<std::string>> list_dir_entries_names(const std::filesystem::path& folder);

// "目录 {label} （空目录）", or "目录 {label} 共 {n} 项：" and one line per name,
// sorted by UTF-8 bytes, without a final line break.
std::string format_listing(std::string_view label, std::vector<std::string> names);

// One level of the folder a tool path names: system library, AI-writes
// folder, system space, user library root, a local source, else the user
// library.
Result<std::string> agent_fs_list(const doc_store::AppHandle& app, std::string_view path);

// Moves or renames an entry with one rename; never overwrites, replaces or
// merges, never moves the root of a place. "已移动: {} → {}" with open queries.
Result<std::string> agent_fs_move(const doc_store::AppHandle& app, std::string_view source, std::string_view target,
                                  const std::optional<std::string>& session_id);

// Creates a folder with its parents (an existing folder is fine); refuses a
// last part named like a document. "已创建目录: {}" with the open query.
Result<std::string> agent_fs_create_dir(const doc_store::AppHandle& app, std::string_view path,
                                        const std::optional<std::string>& session_id);

// Where a move target or a folder to create lies: the entry the read
// resolution finds when it names one, else the place its normalized form
// names ("system-library/…", "AIGC/writes/…", "vault/…", a source name,
// else the user library), confined to that place.
Result<std::filesystem::path> agent_fs_place_new_path(const doc_store::AppHandle& app, std::string_view path,
                                                      const std::optional<std::string>& session_id);

}  // namespace kyv::agent::library_fs
