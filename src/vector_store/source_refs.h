// Where a piece of evidence came from (`SourceRef`), and the per-request
// citation state of an assistant turn: a counter handing out footnote
// numbers and a registry of numbered sources, both keyed by request id.
//
// The two maps have a lock each; no operation holds both, and nothing that
// can throw or wait on the database runs under either.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "doc_store/app_db.h"
#include "vector_store/chunk_hit.h"
#include "vector_store/question_context.h"

namespace kyv::vector_store {

using doc_store::AppHandle;

struct SourceRef {
  std::string sourceType;
  std::string label;
  std::string idOrPath;
  std::optional<std::string> docPath;
  std::optional<std::string> sessionId;
  std::optional<uint64_t> citationNum;
  std::optional<std::string> previewSnippet;
  std::optional<int64_t> scrollAnchorAtMs;
  std::optional<int64_t> scrollAnchorCharOffset;

  friend bool operator==(const SourceRef&, const SourceRef&) = default;
};

struct NumberedSourceRef {
  uint64_t num = 0;
  SourceRef source;  // carries `num` in citationNum too

  friend bool operator==(const NumberedSourceRef&, const NumberedSourceRef&) = default;
};

// Record form: keys in declaration order, absent fields left out.
Json source_ref_record_json(const SourceRef& source);
// Object form of a registry entry: keys in byte order, "citationNum" = num.
Json numbered_source_object(const NumberedSourceRef& entry);

// The shortened chat session id of labels: the id itself up to 8 bytes,
// else its first 8 characters and "…".
std::string short_session_id(std::string_view session_id);

SourceRef source_ref_from_hit(const AppHandle& app, const ChunkHit& hit);
// One reference per (source id, path), in ranked order; never fails.
Result<std::vector<SourceRef>> build_source_refs(const AppHandle& app, const std::vector<ChunkHit>& memory,
                                                 const std::vector<ChunkHit>& entity,
                                                 const std::vector<ChunkHit>& document);

// The turn's sources list: appends {"docPath", "idOrPath", "label",
// "sourceType": "doc"} for the path, untouched.
void rag_push_doc_source_ref(Json& sources, std::string_view path);
// Appends one document object per seedable background path (already
// trimmed, filtered and de-duplicated, in question order).
void rag_seed_sources_from_seedable_paths(Json& sources, const std::vector<std::string>& seedable_paths);
// The same from the question's background documents (nothing when absent).
void rag_seed_sources_from_background_docs(Json& sources, const std::optional<std::vector<RagBackgroundDoc>>& docs);

void rag_citation_counter_init(std::string_view request_id, uint64_t count);
uint64_t rag_citation_counter_current(std::string_view request_id);
void rag_citation_counter_advance(std::string_view request_id, uint64_t count);

// Replaces the request's registry with the seedable background paths,
// numbered 1, 2, … in order.
void rag_citation_registry_init(std::string_view request_id, const std::vector<std::string>& seedable_paths);
void rag_citation_registry_init(std::string_view request_id, const std::optional<std::vector<RagBackgroundDoc>>& docs);
std::vector<NumberedSourceRef> rag_citation_registry_snapshot(std::string_view request_id);
// Merges numbered hits: an equal number is replaced, the list stays sorted
// by number.
void rag_citation_registry_register_merge(const AppHandle& app, std::string_view request_id,
                                          const std::vector<std::pair<uint64_t, ChunkHit>>& hits);

// Tests only: replaces the request's registry list as it is.
void rag_citation_registry_set_for_test(std::string_view request_id, std::vector<NumberedSourceRef> list);

// Forgets the request's counter, then its registry, when destroyed.
class RagCitationScopeGuard {
 public:
  explicit RagCitationScopeGuard(std::string request_id) : request_id_(std::move(request_id)) {}
  ~RagCitationScopeGuard();
  RagCitationScopeGuard(const RagCitationScopeGuard&) = delete;
  RagCitationScopeGuard& operator=(const RagCitationScopeGuard&) = delete;

 private:
  std::string request_id_;
};

}  // namespace kyv::vector_store
