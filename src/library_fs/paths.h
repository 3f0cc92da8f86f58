// The agent's library paths: how a path the model wrote becomes a file or
// folder on disk, and back.
//
// A tool path lands in one of these places: the user library (the folder
// chosen in the settings), the system library ("system-library" in the data
// directory) with its AI-writes folder ("AIGC/writes"), the system space
// ("vault", with a folder per conversation thread), a local library source,
// or the image store ("KYV/..." references). Every path a resolution gives
// has passed the library store's containment check against the place it was
// found in, so no text and no symbolic link (dangling ones included) leads
// outside that place.
//
// Nothing is kept between calls; any thread may call these. They block on
// the file system and may create the system folders the layout needs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "doc_store/agent_library_base.h"
#include "doc_store/app_db.h"

namespace kyv::agent::library_fs {

namespace fs = std::filesystem;

inline constexpr const char* kAboveFileSystemRootText = "路径越界：不允许访问知识库根目录之外的位置";
inline constexpr const char* kOutsideRootText = "路径越界：AI 只能操作知识库目录内的文件";
inline constexpr const char* kUserLibraryRefusedText =
    "Fw 不可指定用户资料库（repo_id/library_path 已禁用）。请仅用相对路径 p：默认写入 system-library/AIGC/writes/；"
    "外部交流成稿写入 vault/.../outbox/。";
inline constexpr std::string_view kSystemLibraryDisplayName = "系统资料库";

// Trimmed, leading "/" and then "./" pairs removed; a first segment
// "library" (any ASCII case) is dropped with the slashes after it. When
// nothing is dropped the trimmed text comes back with its leading "/" and
// "./" (the resolvers remove them).
std::string normalize_tool_rel_path(std::string_view tool_path);

// The relative path joined under `root` and normalised by components ("."
// dropped, ".." removing the last one). Fails when ".." climbs above the
// file system's root, when the result is not below the root, and when the
// result leads outside the root through a link ("目标路径越界"). A blank
// path gives the root.
Result<fs::path> agent_resolve_path(const fs::path& root, std::string_view rel);

// As `agent_resolve_path`; when the result does not exist, the path is walked
// from the root and a missing segment takes the first entry of its folder
// (listing order) whose name equals it once every U+0020 is removed from both.
// Case is kept. "路径不存在: {}" or "路径不存在: {}（未找到与「{}」匹配的条目，请检查名称与空格）".
Result<fs::path> agent_resolve_path_with_space_fallback(const fs::path& root, std::string_view rel);

// A local library source or the system library named by the first part of a
// tool path.
struct HostCatalogHit {
  fs::path root;
  std::string rel;    // below the root, possibly empty
  std::string label;  // "system-library", "system-library/{rest}", "{name}/" or "{name}/{rest}/"
};

// "系统资料库" names the system library; otherwise the source whose trimmed
// name is the path or its first part, longest names first (bytes), equal
// lengths in ascending byte order; blank names never match.
std::optional<HostCatalogHit> resolve_host_catalog_dir_for_tool(
    std::string_view tool_path, const fs::path& system_library_root,
    const std::vector<std::pair<std::string, std::string>>& sources);

// The existing file or folder a tool path names for reading, tried in a
// fixed order: system library file, AI-writes file, system space file,
// image store, library document, a file received in the conversation, a
// bare name in the conversation's file boxes, a system-library path, a
// library source, a bare name in the AI-writes folder or the system
// library, and last the user library. A path holding NUL is refused first.
Result<fs::path> agent_fs_resolve_read_path(const doc_store::AppHandle& app, std::string_view tool_path,
                                            const std::optional<std::string>& session_id);

// The folder the agent writes into: the AI-writes folder, or the outbox of a
// conversation's thread. A non-blank repository id or library path is refused.
Result<fs::path> agent_fs_write_base(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                                     const std::optional<std::string>& repo_id,
                                     const std::optional<std::string>& library_path);

// Under the AI-writes folder the AI-writes prefixes are removed; elsewhere the
// path is only trimmed.
std::string normalize_rel_for_write_base(const doc_store::AppHandle& app, const fs::path& write_base,
                                         std::string_view rel);

// Where a write with these arguments lands (the same computation the write makes).
Result<fs::path> agent_fs_resolve_written_path(const doc_store::AppHandle& app, std::string_view tool_path,
                                               const std::optional<std::string>& session_id,
                                               const std::optional<std::string>& repo_id,
                                               const std::optional<std::string>& library_path);

// The text by which the front end opens a path: "vault/{}", "system-library/{}",
// the path below the user library, or the absolute path.
std::string agent_fs_open_query_for_path(const doc_store::AppHandle& app, const fs::path& abs);

}  // namespace kyv::agent::library_fs

namespace kyv::outbound_channel {

// A regular file found for `name` below the outbox, else below the inbox,
// with the space-tolerant resolution; nothing otherwise.
std::optional<std::filesystem::path> resolve_attachment_in_filebox_dirs(const std::filesystem::path& outbox,
                                                                       const std::filesystem::path& inbox,
                                                                       std::string_view name);

}  // namespace kyv::outbound_channel
