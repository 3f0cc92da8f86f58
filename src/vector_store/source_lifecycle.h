// Clean-up of index material written for a library folder under its legacy
// source id, and removal of a configured library source with its index.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "core/sqlite.h"
#include "doc_store/app_db.h"
#include "doc_store/library_sources.h"

namespace kyv::library_source_lifecycle {

using doc_store::AppHandle;

inline constexpr const char* kLegacyReason = "legacy_js_path_hash";

struct LibrarySourceCleanupPlan {
  std::string alias_source_id;
  std::string canonical_source_id;
  std::string normalized_path;
  std::string reason = kLegacyReason;
  uint64_t raw_chunks = 0;
  uint64_t fingerprint_rows = 0;
  std::vector<std::string> matching_paths;
  std::vector<std::string> reindex_paths;
  std::vector<std::string> obsolete_paths;
  bool safe_to_apply = false;
  std::string plan_digest;
};
Json to_json(const LibrarySourceCleanupPlan& p);

struct LibrarySourceCleanupResult {
  std::string alias_source_id;
  std::optional<std::string> canonical_source_id;
  uint64_t deleted_chunks = 0;
  uint64_t deleted_file_index_rows = 0;
  uint64_t deleted_doc_card_vectors = 0;
  uint64_t deleted_doc_card_registrations = 0;
  uint64_t preserved_doc_identities = 0;
  uint64_t reindexed_paths = 0;
  bool already_applied = false;
};
Json to_json(const LibrarySourceCleanupResult& r);

struct LibrarySourceRemoveResult {
  std::vector<library_sources::DeskLibrarySource> sources;
  LibrarySourceCleanupResult cleanup;
};
Json to_json(const LibrarySourceRemoveResult& r);

using FingerprintMap = std::map<std::string, std::string>;  // path -> fingerprint, ascending bytes

// "local-" + the hex of |h|, h the wrapping 32-bit h*31+u over UTF-16 units.
std::string legacy_alias_id(std::string_view normalized_path);

Result<FingerprintMap> fingerprints(sqlite::Connection& conn, const std::string& source_id);
std::string plan_digest(const LibrarySourceCleanupPlan& plan, const FingerprintMap& alias_map,
                        const FingerprintMap& canonical_map);
Result<std::optional<LibrarySourceCleanupPlan>> build_cleanup_plan_for_source(
    sqlite::Connection& conn, const library_sources::DeskLibrarySource& source, const std::set<std::string>& ids);
Result<std::vector<LibrarySourceCleanupPlan>> cleanup_plans(const AppHandle& app);

// Deletes the "__memory__" chunk rows of the document cards registered for
// the source; gives the number of rows deleted.
Result<uint64_t> delete_source_card_vectors(sqlite::Connection& conn, const std::string& source_id);

// Inside an open transaction: deletes the rows of one source id.
Result<LibrarySourceCleanupResult> delete_source_index_rows(sqlite::Connection& conn, const std::string& source_id);

Result<LibrarySourceRemoveResult> desk_library_source_remove(const AppHandle& app, const std::string& source_id);
Result<LibrarySourceCleanupResult> desk_library_source_cleanup_apply(const AppHandle& app, const std::string& alias_id,
                                                                     const std::string& canonical_id,
                                                                     const std::string& digest);

}  // namespace kyv::library_source_lifecycle
