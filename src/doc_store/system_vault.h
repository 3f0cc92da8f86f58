// The application's own document spaces inside the data directory: the
// system space `vault/` and the system library `system-library/`. Folders
// are created on demand; text paths ("vault/...", "system-library/...",
// "AIGC/writes/...") are resolved without ever leaving their tree.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::system_vault {

using doc_store::AppHandle;
namespace fs = std::filesystem;

// Roots and folders (created unless the name ends in _path).
Result<fs::path> vault_root(const AppHandle& app);
Result<fs::path> system_library_root(const AppHandle& app);
Result<void> ensure_system_library_layout(const AppHandle& app);
Result<fs::path> system_library_aigc_writes_dir(const AppHandle& app);
Result<fs::path> vault_ai_writes_dir(const AppHandle& app, const std::optional<std::string>& session_id);
Result<fs::path> vault_chat_thread_dir_path(const AppHandle& app, std::string_view thread_key);
Result<fs::path> vault_chat_inbox_dir_path(const AppHandle& app, std::string_view thread_key);
Result<fs::path> vault_chat_outbox_dir_path(const AppHandle& app, std::string_view thread_key);
Result<fs::path> vault_chat_inbox_dir(const AppHandle& app, std::string_view thread_key);
Result<fs::path> ensure_vault_chat_outbox_dir(const AppHandle& app, std::string_view thread_key);

// Conversions between absolute paths and text paths.
Result<std::string> vault_rel_path(const AppHandle& app, const fs::path& abs);
Result<std::string> system_library_rel_path(const AppHandle& app, const fs::path& abs);
std::optional<std::string> vault_rag_index_rel_if_any(const AppHandle& app, const fs::path& abs);
std::optional<std::string> system_library_rag_index_rel_from_abs(const AppHandle& app, const fs::path& abs);
std::optional<std::string> strip_system_library_prefix(std::string_view text);

// Resolution of text paths (never outside the root).
std::optional<fs::path> normalize_under_root(const fs::path& root, std::string_view rel);
std::optional<fs::path> resolve_vault_path(const AppHandle& app, std::string_view text);
std::optional<fs::path> resolve_vault_file_path(const AppHandle& app, std::string_view text);
Result<fs::path> resolve_system_library_dir_path(const AppHandle& app, std::string_view text);
std::optional<fs::path> resolve_system_library_file_path(const AppHandle& app, std::string_view text);
std::optional<std::string> rel_under_aigc_writes_from_tool_path(std::string_view text);
std::string normalize_fw_rel_under_aigc_writes(std::string_view text);
std::optional<fs::path> resolve_aigc_writes_dir_path(const AppHandle& app, std::string_view text);
std::optional<fs::path> resolve_aigc_writes_file_path(const AppHandle& app, std::string_view text);
std::optional<fs::path> resolve_aigc_writes_legacy_session_file(const AppHandle& app, std::string_view name);

// One safe path component (may be empty).
std::string sanitize_filename_component(std::string_view text);

// Listings.
Result<std::vector<std::string>> list_dir_entry_names(const fs::path& dir);
Result<std::vector<std::string>> list_vault_dir_entries(const AppHandle& app, std::string_view rel);
Result<void> collect_files_recursive(const fs::path& dir, std::vector<fs::path>& out);
Result<std::vector<fs::path>> list_chat_filebox_files(const AppHandle& app, std::string_view thread_key, bool inbox);
Result<std::vector<fs::path>> list_ai_write_files_for_session(const AppHandle& app,
                                                             const std::optional<std::string>& session_id);

// Inbound, report and numbered file naming.
struct SavedInboundFile {
  std::string abs_path;
  std::string rel_path;
  std::string file_name;
};

Result<SavedInboundFile> save_inbound_file(const AppHandle& app, std::string_view channel,
                                           const std::optional<std::string>& sender_label,
                                           std::string_view file_label, std::string_view bytes);
Result<SavedInboundFile> save_inbound_file_for_thread(const AppHandle& app, std::string_view thread_key,
                                                      const std::optional<std::string>& sender_label,
                                                      std::string_view file_label, std::string_view bytes);
// The first free numbered name (nothing is created).
Result<std::pair<fs::path, std::string>> choose_numbered_file(const fs::path& dir, std::string_view label,
                                                              std::string_view date, std::string_view extension);
std::optional<std::string> extension_from_label(std::string_view label);
std::string today_local_date();
Result<fs::path> unique_report_path(const AppHandle& app, std::string_view requested);

// The numbered-name template for sequence n (1..9999).
std::string numbered_file_name(std::string_view label, std::string_view date, int n, std::string_view extension);

}  // namespace kyv::system_vault
