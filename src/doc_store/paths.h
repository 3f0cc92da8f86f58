// Path rules shared by the document commands: the relative-path check, the
// containment check of root-relative arguments, extension lists, the
// recent-file record and its skip rules.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

inline constexpr const char* kBadRelativePathText = "相对路径非法";
inline constexpr const char* kEmptyPathText = "路径不能为空";
inline constexpr const char* kTargetOutOfBoundsText = "目标路径越界";
inline constexpr const char* kCopyIntoItselfText = "不能把文件夹复制到其自身内部";

// Empty: "路径不能为空"; absolute, root, prefix, ".." or a NUL character:
// "相对路径非法".
Result<void> ensure_relative_path_safe(std::string_view path);

// "相对路径非法" when a path or file name from outside holds a NUL character
// (the system would cut the name there and act on another file).
Result<void> refuse_nul(std::string_view path_or_name);

// Where an absolute path finally leads: every symbolic link on the way is
// replaced by its target, links that lead nowhere and missing components
// included ("目标路径越界" for a loop). Lexical "." and ".." are applied as
// the system would, after the links before them.
Result<std::filesystem::path> resolve_links_fully(const std::filesystem::path& absolute);

// `p` and where it finally leads both lie inside `root` (as `root` itself
// finally resolves): "目标路径越界" otherwise. For paths we build ourselves
// next to a checked one (side files, temporary files, copied links).
Result<void> ensure_leads_inside(const std::filesystem::path& root, const std::filesystem::path& p);

enum class RootItself { Allowed, Refused };

// Resolves an argument of a root-relative command: a relative path without
// ".." or NUL, or an absolute path, inside the root lexically (or inside the
// root's real location when the root is reached through a link;
// "相对路径非法" otherwise) and where it finally leads once every link is
// followed, dangling ones too ("目标路径越界" otherwise). With
// RootItself::Refused the root itself is refused too ("相对路径非法"), so a
// blank argument can never delete or overwrite the whole library.
Result<std::filesystem::path> resolve_in_root(const std::filesystem::path& root, std::string_view arg,
                                              RootItself root_itself);

// The canonical path when the file system gives one, else `p` unchanged.
std::filesystem::path canonical_or_self(const std::filesystem::path& p);

bool is_sidebar_supported_extension(std::string_view ext);
bool is_indexable_extension(std::string_view ext);
bool is_discoverable_image_extension(std::string_view ext);

// Lower-cased extension of the file name (none for ".profile" or "README").
std::optional<std::string> extension_lowercase(const std::filesystem::path& p);

// Recent-file records.
std::string library_base_storage_key(const std::filesystem::path& base);
bool library_watch_rel_is_high_churn_noise(std::string_view rel);
bool should_skip_recent_scan_path(std::string_view rel);
Result<void> upsert_library_recent_file(const AppHandle& app, const std::string& base_key, const std::string& rel,
                                        const std::string& name, uint64_t mtime_ms);
Result<void> touch_library_recent_file_at_full_path(const AppHandle& app, const std::filesystem::path& base,
                                                    const std::filesystem::path& full);

// Modification time in ms since the epoch; 0 when unknown or before it.
uint64_t file_mtime_ms(const std::filesystem::path& p);

}  // namespace kyv::doc_store
