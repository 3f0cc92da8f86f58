#include "vector_store/retrieval.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "core/decode.h"
#include "core/log.h"
#include "core/utf8.h"
#include "platform/shell.h"
#include "vector_store/blocking_task.h"
#include "vector_store/chat_search.h"
#include "vector_store/embeddings.h"
#include "vector_store/entity_hits.h"
#include "vector_store/hit_assembly.h"
#include "vector_store/index.h"
#include "vector_store/kxserver_vector.h"
#include "vector_store/lexical.h"
#include "vector_store/query_embedding.h"
#include "vector_store/retrieval_perf.h"
#include "vector_store/vector_cache.h"

namespace kyv::vector_store {

namespace {

using Clock = std::chrono::steady_clock;

void emit_retrieve_error(const AppHandle& app, const std::string& error) {
  if (!app.shell) return;
  Json payload = Json::object();  // keys in byte order
  payload["message"] = error;
  payload["phase"] = "error";
  payload["tool"] = "retrieve";
  app.shell->emit("agent-tool-call", payload);
}

size_t saturating_sum(std::initializer_list<size_t> counts) {
  size_t total = 0;
  for (size_t c : counts) total = c > SIZE_MAX - total ? SIZE_MAX : total + c;
  return total;
}


// The map of 2.108: key → best score, first-seen order kept for equal scores.
class BestScores {
 public:
  void offer(std::string key, float score) {
    auto [it, inserted] = position_.try_emplace(key, hits_.size());
    if (inserted)
      hits_.push_back(FileHit{std::move(key), score});
    else if (score > hits_[it->second].score)
      hits_[it->second].score = score;
  }
  std::vector<FileHit> take_sorted(uint64_t limit) {
    std::stable_sort(hits_.begin(), hits_.end(),
                     [](const FileHit& a, const FileHit& b) { return less_total_order(b.score, a.score); });
    if (hits_.size() > limit) hits_.resize(limit);
    return std::move(hits_);
  }

 private:
  std::vector<FileHit> hits_;
  std::unordered_map<std::string, size_t> position_;
};

// The key of an online hit: "{library}/{path}", the path alone under a
// library filter, or the whole path when it does not split at a NUL.
std::string online_key(const std::string& path, bool library_filter) {
  auto nul = path.find('\0');
  if (nul == std::string::npos || nul == 0 || nul + 1 == path.size()) return path;
  if (library_filter) return path.substr(nul + 1);
  return fmt::format("{}/{}", std::string_view(path).substr(0, nul), std::string_view(path).substr(nul + 1));
}

Result<void> score_local_chunks(const AppHandle& app, const std::vector<float>& query, BestScores& best) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt, conn.prepare("SELECT path, embedding FROM chunks ORDER BY id"));
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto path, stmt.get_text(0));
    KYV_TRY(auto blob, stmt.get_blob(1));
    best.offer(std::move(path), embeddings::cosine_similarity(query, index::decode_embedding(blob)));
  }
  return ok();
}

}  // namespace

Result<ThreePaths> search_three_paths_base(const AppHandle& app, const std::string& question, size_t k_memory,
                                           size_t k_entity, size_t k_document) {
  if (k_memory == 0 && k_entity == 0 && k_document == 0) return ThreePaths{};
  const auto start = Clock::now();
  auto vector = embed_query(app, question);
  retrieval_perf::record("embed", Clock::now() - start);
  if (!vector) return fail(vector.error());
  KYV_TRY(auto db_file, doc_store::doc_db_file_path(app));

  const auto scan_start = Clock::now();
  auto scanned = run_blocking<ThreePaths>(
      [db_file, vector = std::move(*vector), k_memory, k_entity, k_document]() mutable {
        return scan_chunks_three_paths_topk_cosine_blocking(db_file, std::move(vector), k_memory, k_entity, k_document);
      },
      "三路向量检索任务中止：{}");
  retrieval_perf::record("scan", Clock::now() - scan_start);
  if (!scanned) return fail(scanned.error());

  scanned->memory = filter_stale_memory_semantic_hits(app, std::move(scanned->memory));
  const auto enrich_start = Clock::now();
  scanned->entity = enrich_entity_hits(app, std::move(scanned->entity));
  retrieval_perf::record("entity_enrich", Clock::now() - enrich_start);
  retrieval_perf::record("semantic_total", Clock::now() - start);
  return scanned;
}

LenientRetrieval retrieve_three_paths_lenient(const AppHandle& app, const std::string& question, size_t k_memory,
                                              size_t k_entity, size_t k_document) {
  const auto start = Clock::now();
  // Lexical and online searches start at once; the vector side runs here.
  auto lexical = spawn_blocking<std::vector<ChunkHit>>(
      [app, question, limit = saturating_sum({k_memory, k_entity, k_document})] {
        return search_lexical(app, question, limit);
      });
  auto remote = spawn_blocking<std::vector<ChunkHit>>([question, k_document]() -> Result<std::vector<ChunkHit>> {
    return kxserver_vector::search_kxserver_docs_lenient(question, k_document, std::nullopt);
  });
  auto vector = search_three_paths_base(app, question, k_memory, k_entity, k_document);
  auto lexical_outcome = lexical.get();
  auto remote_outcome = remote.get();

  LenientRetrieval out;
  if (vector) {
    out.paths = std::move(*vector);
  } else {
    log::raw(fmt::format("[retrieve] semantic embed/search failed: {}", vector.error()));
    emit_retrieve_error(app, vector.error());
    out.semantic_error = vector.error();
  }

  const auto merge_start = Clock::now();
  if (remote_outcome && *remote_outcome && !(*remote_outcome)->empty())
    merge_remote_doc_hits(out.paths.document, std::move(**remote_outcome), k_document);
  std::vector<ChunkHit> lexical_hits;
  if (lexical_outcome && *lexical_outcome) lexical_hits = std::move(**lexical_outcome);
  merge_lexical_into_paths(out.paths.memory, out.paths.entity, out.paths.document, std::move(lexical_hits));
  apply_rescore_three_paths(out.paths.memory, out.paths.entity, out.paths.document);
  retrieval_perf::record("merge", Clock::now() - merge_start);
  retrieval_perf::record("total", Clock::now() - start);
  return out;
}

Json to_json(const RagRetrieveOnlyResult& result) {
  Json sources = Json::array();
  for (const auto& s : result.sources) sources.push_back(source_ref_record_json(s));
  Json out = Json::object();
  out["context"] = result.context;
  out["sources"] = std::move(sources);
  return out;
}

Result<RagRetrieveOnlyResult> rag_retrieve_only(const AppHandle& app, const std::string& query,
                                                std::optional<uint64_t> top_k_memory,
                                                std::optional<uint64_t> top_k_doc) {
  std::string question(utf8::trim(query));
  if (question.empty()) return RagRetrieveOnlyResult{};
  KYV_TRY(auto paths, search_three_paths_base(app, question, top_k_memory.value_or(10), 8, top_k_doc.value_or(20)));
  apply_rescore_three_paths(paths.memory, paths.entity, paths.document);
  auto memory = apply_archival_memory_pack(std::move(paths.memory), kRetrieveOnlyBudget, app, std::nullopt);
  auto [context, doc_paths] = merge_hits_with_budget(memory, paths.entity, paths.document, kRetrieveOnlyBudget);
  KYV_TRY(auto sources, build_source_refs(app, memory, paths.entity, paths.document));
  return RagRetrieveOnlyResult{std::move(context), std::move(sources)};
}

Json to_json(const FileHit& hit) {
  Json j = Json::object();
  j["path"] = hit.path;
  j["score"] = finite_score_json(hit.score);
  return j;
}

Result<std::vector<FileHit>> rag_search_files(const AppHandle& app, const std::string& query,
                                              std::optional<uint64_t> limit,
                                              const std::optional<std::string>& library_name) {
  std::string question(utf8::trim(query));
  if (question.empty()) return std::vector<FileHit>{};
  KYV_TRY(auto vector, embed_query(app, question));
  const uint64_t cap = limit.value_or(kSearchFilesDefaultLimit);
  BestScores best;
  KYV_TRY(auto db_file, doc_store::doc_db_file_path(app));
  KYV_TRY(auto cached, vector_cache::whole_table_scores(db_file, vector, std::nullopt));
  if (cached) {
    // Best score per path index first, then one string key per path.
    std::vector<float> best_of(cached->paths.size());
    std::vector<uint32_t> first_seen;
    std::vector<bool> seen(cached->paths.size(), false);
    for (auto [path, score] : cached->rows) {
      if (!seen[path]) {
        seen[path] = true;
        first_seen.push_back(path);
        best_of[path] = score;
      } else if (score > best_of[path]) {
        best_of[path] = score;
      }
    }
    for (uint32_t path : first_seen) best.offer(std::move(cached->paths[path]), best_of[path]);
  } else {
    KYV_TRY_VOID(score_local_chunks(app, vector, best));
  }
  if (cap > 0) {
    std::optional<std::string> filter;
    if (library_name && !utf8::trim(*library_name).empty()) filter = std::string(utf8::trim(*library_name));
    for (auto& hit : kxserver_vector::search_kxserver_docs_lenient(question, cap, filter))
      best.offer(online_key(hit.path, filter.has_value()), hit.score);
  }
  return best.take_sorted(cap);
}

}  // namespace kyv::vector_store
