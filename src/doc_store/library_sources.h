// Desk library sources: folders the user registers as libraries, kept as a
// JSON list in the settings table, each watched while it is registered.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::fs_watch {
struct Event;
}

namespace kyv::library_sources {

using doc_store::AppHandle;

inline constexpr const char* kSourcesKey = "desk.library_sources.json";
inline constexpr const char* kDefaultWriterKey = "desk.default_writer_source_id";
inline constexpr const char* kNoDefaultWriterText = "默认写入资料库不存在";

struct DeskLibrarySource {
  std::string id;
  std::string label;
  std::string path;
  std::optional<std::string> source_type;  // absent/null reads as "local" after normalisation
};
KYV_RECORD(DeskLibrarySource,
    KYV_FIELD(id, "id"),
    KYV_FIELD(label, "label"),
    KYV_FIELD(path, "path"),
    KYV_FIELD(source_type, "sourceType"));
Json to_json(const DeskLibrarySource& s);
Json to_json(const std::vector<DeskLibrarySource>& list);

struct DeskLibrarySourcesPayload {
  std::vector<DeskLibrarySource> sources;
  std::optional<std::string> default_writer_source_id;
};
Json to_json(const DeskLibrarySourcesPayload& p);

struct DeskDropPathInfo {
  std::string path;
  std::string kind;  // "folder", "image" or "document"
  bool indexable = false;
  uint64_t file_count = 0;
  uint64_t total_bytes = 0;
  bool large = false;
};
Json to_json(const DeskDropPathInfo& d);

// Trimmed, "\\" as "/", every trailing "/" removed.
std::string normalize_path_str(std::string_view path);
// "local-" + 16 hex digits of the 64-bit FNV-1a hash of the normalised path.
std::string derived_source_id(std::string_view normalized_path);
std::vector<DeskLibrarySource> normalize_sources(const std::vector<DeskLibrarySource>& list);
// The text itself when not empty, else the path's last component.
std::string if_empty_else(const std::string& text, const std::string& path);

Result<DeskLibrarySourcesPayload> list_sources(const AppHandle& app);
Result<DeskDropPathInfo> classify_drop_path(const std::string& path);
std::optional<std::string> resolve_library_source_label(const AppHandle& app, const std::string& source_id,
                                                        const std::optional<std::string>& base_path);
Result<std::vector<std::pair<std::string, std::string>>> list_local_library_bases_for_search(const AppHandle& app);

// Commands.
Result<DeskLibrarySourcesPayload> desk_library_sources_list(const AppHandle& app, std::optional<bool> skip_sync);
Result<std::vector<DeskLibrarySource>> desk_library_sources_set(const AppHandle& app,
                                                                const std::vector<DeskLibrarySource>& sources);
Result<void> desk_library_default_writer_set(const AppHandle& app, const std::optional<std::string>& source_id);
Result<void> desk_library_sources_sync_watchers(const AppHandle& app);
Result<std::vector<DeskDropPathInfo>> desk_classify_drop_paths(const std::vector<std::string>& paths);

// Watchers: one per source id, kept in line with the list.
void sync_source_watchers(const AppHandle& app, const std::vector<DeskLibrarySource>& sources);
void release_all_source_watchers();
void resync_source_watchers_from_config(const AppHandle& app);
// Ids of the running source watchers (sorted), for diagnostics and tests.
std::vector<std::string> watched_source_ids();

// The path that stands for a whole source folder in a change event: sent
// after the watcher lost events, when anything under the folder may be gone.
inline constexpr std::string_view kWholeSourcePath = ".";
// What a source watcher does with one delivery of its folder: emits
// "desk-library-source-changed" for the paths that matter.
void source_callback(const AppHandle& app, const DeskLibrarySource& source, const std::filesystem::path& folder,
                     const fs_watch::Event& event);

}  // namespace kyv::library_sources
