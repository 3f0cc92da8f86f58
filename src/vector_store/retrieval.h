// Entry points of retrieval: the vector side (one embedding, the three-path
// scan, stale-card filter, entity expansion), the lenient retrieval that
// joins it with full-text and online-library search, the retrieve-only
// command and the semantic file search.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "vector_store/source_refs.h"
#include "vector_store/vector_scan.h"

namespace kyv::vector_store {

Result<ThreePaths> search_three_paths_base(const AppHandle& app, const std::string& question, size_t k_memory,
                                           size_t k_entity, size_t k_document);

struct LenientRetrieval {
  ThreePaths paths;
  std::optional<std::string> semantic_error;
};
// Never fails: a failing vector side is logged, reported as an
// "agent-tool-call" error event and leaves the paths empty.
LenientRetrieval retrieve_three_paths_lenient(const AppHandle& app, const std::string& question, size_t k_memory,
                                              size_t k_entity, size_t k_document);

struct RagRetrieveOnlyResult {
  std::string context;
  std::vector<SourceRef> sources;
};
Json to_json(const RagRetrieveOnlyResult& result);

inline constexpr size_t kRetrieveOnlyBudget = 4500;
Result<RagRetrieveOnlyResult> rag_retrieve_only(const AppHandle& app, const std::string& query,
                                                std::optional<uint64_t> top_k_memory, std::optional<uint64_t> top_k_doc);

struct FileHit {
  std::string path;
  float score = 0.0f;
};
// {"path", "score"}; a score that is not finite is null.
Json to_json(const FileHit& hit);

inline constexpr uint64_t kSearchFilesDefaultLimit = 200;
Result<std::vector<FileHit>> rag_search_files(const AppHandle& app, const std::string& query,
                                              std::optional<uint64_t> limit,
                                              const std::optional<std::string>& library_name);

}  // namespace kyv::vector_store
