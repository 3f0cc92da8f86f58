// Document file operations: list, read, write, create a folder, rename,
// copy, delete to the Trash, move between library roots, file metadata,
// Base64 reads and writes, open-path resolution, and the comment side files
// that follow their documents.
//
// Root-relative operations take the AppState and hold its library-root lock
// for their whole file work, so they run one at a time.
#pragma once

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

// One entry of a folder listing.
struct DocItem {
  std::string path;  // relative to the root or base, "/" separators
  std::string name;
  bool is_dir = false;
};
Json to_json(const DocItem& item);
Json to_json(const std::vector<DocItem>& items);

// {"mtime_ms": n}, or nothing for a folder or a missing path.
std::optional<uint64_t> document_file_metadata_for_full_path(const std::filesystem::path& full);
Json metadata_json(const std::optional<uint64_t>& mtime_ms);

Result<std::vector<DocItem>> document_list(AppState& state, const std::optional<std::string>& dir);
Result<std::vector<DocItem>> document_list_at_base(const std::string& base, const std::optional<std::string>& dir);
Result<std::string> document_read(AppState& state, const std::string& path);
Result<std::string> document_read_absolute(const std::string& path);
Result<void> document_write(const AppHandle& app, AppState& state, const std::string& path, const std::string& content);
Result<void> document_write_at_base(const AppHandle& app, const std::string& base, const std::string& path,
                                    const std::string& content);
Result<void> document_write_absolute(const AppHandle& app, const std::string& path, const std::string& content);
Result<void> document_create_dir(AppState& state, const std::string& path);
Result<void> document_rename(AppState& state, const std::string& old_path, const std::string& new_path);
Result<void> document_copy(AppState& state, const std::string& path, const std::string& new_path);
Result<void> document_delete(const AppHandle& app, AppState& state, const std::string& path);
Result<void> document_move_between_library_roots(const std::string& source_root, const std::string& source_relative,
                                                 const std::string& dest_root, const std::string& dest_relative);
Result<std::optional<uint64_t>> document_file_metadata(AppState& state, const std::string& path);
Result<std::optional<uint64_t>> document_file_metadata_at_base(const std::string& base, const std::string& path);
Result<std::optional<uint64_t>> document_file_metadata_absolute(const std::string& path);
Result<std::string> read_file_base64(const std::string& path);
Result<void> write_file_base64(const std::string& path, const std::string& base64_content);
std::optional<std::string> resolve_file_open_path(const AppHandle& app, const std::string& path,
                                                  const std::optional<std::string>& session_id);
Json get_supported_file_extensions();

// Comment side files.
std::filesystem::path comments_sidecar_path(const std::filesystem::path& root, const std::string& rel);
Result<std::string> comments_read(AppState& state, const std::string& path);
Result<void> comments_write(AppState& state, const std::string& path, const std::string& content);

// The text to write: normalised Markdown for .md/.markdown, else unchanged.
std::string maybe_normalize_markdown_for_disk(const std::filesystem::path& target, std::string text);

// Copies a folder tree or one file (bytes and permission bits). A link
// inside the tree is never read through: it is copied as a link when it leads
// inside `source_root` and, at its new place, inside `target_root`; otherwise
// it is left out.
Result<void> copy_path_recursive(const std::filesystem::path& source, const std::filesystem::path& target,
                                 const std::filesystem::path& source_root,
                                 const std::filesystem::path& target_root);

// Replaces the file's content atomically through the core writer: a hidden
// temporary file in the same folder (".<name>.<16 hex>.kyvtmp", never
// indexed; files::remove_stale_write_temporaries sweeps what a crash leaves),
// renamed over the target. A symbolic link is written through to its target;
// an existing file keeps its mode; the folder must exist. A failure leaves the
// old content intact; its error is the system's ("... (os error N)").
Result<void> write_document_atomic(const std::filesystem::path& target, std::string_view bytes);

// True when the document is read through derived Markdown.
bool rel_uses_derived_pipeline(std::string_view rel);

// The file behind a path named in a chat (vault, system library, AI writes,
// absolute, or under the library root), when it exists.
std::optional<std::string> resolve_session_artifact_open_path(const AppHandle& app, std::string_view path);

inline constexpr const char* kConversionUnavailableText = "document conversion is not available in this build";

}  // namespace kyv::doc_store
