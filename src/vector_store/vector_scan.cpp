#include "vector_store/vector_scan.h"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <span>

#include "core/log.h"
#include "core/sqlite.h"
#include "memory_paths/memory_paths.h"
#include "vector_store/embeddings.h"
#include "vector_store/index.h"
#include "vector_store/memory_cards.h"
#include "vector_store/vector_cache.h"

namespace kyv::vector_store {

namespace {

constexpr const char* kThreePathSql =
    "SELECT source_id, path, text, embedding, start_char_offset FROM chunks ORDER BY id";
constexpr const char* kSourceSql =
    "SELECT source_id, path, text, embedding, start_char_offset FROM chunks WHERE source_id = ?1 ORDER BY id";
constexpr const char* kMemoryLikeSql =
    "SELECT source_id, path, text, embedding, start_char_offset FROM chunks WHERE source_id = ?1 AND path LIKE ?2 "
    "ORDER BY id";


Result<sqlite::Connection> open_scan_connection(const std::filesystem::path& db_file) {
  return doc_store::open_existing_db(db_file);
}

struct Query {
  const std::vector<float>& values;
  bool usable = false;
};

Query make_query(const std::vector<float>& query) { return Query{query, query_is_usable(query)}; }

// Reads the current row; scores it when its vector matches the query.
// Nothing when the row is not a hit.
Result<std::optional<ChunkHit>> read_scored_row(const sqlite::Statement& stmt, const Query& q) {
  KYV_TRY(auto source_id, stmt.get_utf8_text(0));
  KYV_TRY(auto path, stmt.get_utf8_text(1));
  KYV_TRY(auto text, stmt.get_utf8_text(2));
  KYV_TRY(auto blob, stmt.get_blob(3));
  KYV_TRY(auto offset, stmt.get_optional_int64(4));
  if (!q.usable || blob.size() != 4 * q.values.size()) return std::optional<ChunkHit>();
  auto row = index::decode_embedding(blob);
  float score = embeddings::cosine_similarity(q.values, row);
  if (score < kScanThreshold) return std::optional<ChunkHit>();
  ChunkHit hit;
  hit.start_char_offset = offset;
  hit.path = std::move(path);
  hit.text = std::move(text);
  hit.source_id = std::move(source_id);
  hit.vector_score = score;
  hit.score = score;
  return std::optional<ChunkHit>(std::move(hit));
}

}  // namespace

bool less_total_order(float a, float b) { return std::strong_order(a, b) < 0; }

bool query_is_usable(const std::vector<float>& query) {
  float sum = 0.0f;
  for (float v : query) sum += v * v;
  return !query.empty() && std::sqrt(sum) != 0.0f;
}

void fill_source_boosts(std::vector<ChunkHit>& hits) {
  for (auto& hit : hits)
    if (!hit.source_boost) hit.source_boost = source_kind_boost_for(hit.source_id, hit.path);
}

std::optional<float> source_kind_boost_for(std::string_view source_id, std::string_view path) {
  if (source_id == kEntitySourceId || source_id == kEntityRelationSourceId) return 0.05f;
  if (source_id == kMemorySourceId && (is_topic_card_path(path) || (path.size() >= 11 && path.starts_with("semantic/d-"))))
    return 0.015f;
  return std::nullopt;
}

void push_top_cosine_hit(std::vector<ChunkHit>& top, ChunkHit hit, size_t k) {
  if (k == 0) return;
  if (top.size() < k) {
    top.push_back(std::move(hit));
    return;
  }
  size_t lowest = 0;
  for (size_t i = 1; i < top.size(); ++i)
    if (less_total_order(top[i].score, top[lowest].score)) lowest = i;
  if (less_total_order(top[lowest].score, hit.score)) top[lowest] = std::move(hit);
}

void sort_hits_by_score_desc(std::vector<ChunkHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const ChunkHit& a, const ChunkHit& b) { return less_total_order(b.score, a.score); });
}

namespace reference {

Result<ThreePaths> scan_three_paths(const std::filesystem::path& db_file, const std::vector<float>& query,
                                    size_t k_memory, size_t k_entity, size_t k_document) {
  KYV_TRY(auto conn, open_scan_connection(db_file));
  KYV_TRY(auto stmt, conn.prepare(kThreePathSql));
  auto q = make_query(query);
  ThreePaths out;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto hit, read_scored_row(stmt, q));
    if (!hit) continue;
    if (hit->source_id == kMemorySourceId)
      push_top_cosine_hit(out.memory, std::move(*hit), k_memory);
    else if (hit->source_id == kEntitySourceId)
      push_top_cosine_hit(out.entity, std::move(*hit), k_entity);
    else
      push_top_cosine_hit(out.document, std::move(*hit), k_document);
  }
  sort_hits_by_score_desc(out.memory);
  sort_hits_by_score_desc(out.entity);
  sort_hits_by_score_desc(out.document);
  fill_source_boosts(out.memory);
  fill_source_boosts(out.document);
  return out;
}

Result<std::vector<ChunkHit>> scan_one(const std::filesystem::path& db_file, const std::vector<float>& query,
                                       const ChunkCosineScan& scan, size_t k, bool fill_source_boost) {
  KYV_TRY(auto conn, open_scan_connection(db_file));
  sqlite::Statement stmt;
  if (const auto* like = std::get_if<ScanMemoryPathLike>(&scan)) {
    KYV_TRY(stmt, conn.prepare(kMemoryLikeSql));
    KYV_TRY_VOID(stmt.bind_all(kMemorySourceId, like->pattern));
  } else {
    KYV_TRY(stmt, conn.prepare(kSourceSql));
    const auto* by_id = std::get_if<ScanSourceId>(&scan);
    KYV_TRY_VOID(stmt.bind(1, by_id ? by_id->source_id : std::string(kEntitySourceId)));
  }
  auto q = make_query(query);
  std::vector<ChunkHit> top;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto hit, read_scored_row(stmt, q));
    if (hit) push_top_cosine_hit(top, std::move(*hit), k);
  }
  sort_hits_by_score_desc(top);
  if (fill_source_boost) fill_source_boosts(top);
  return top;
}

}  // namespace reference

Result<ThreePaths> scan_chunks_three_paths_topk_cosine_blocking(const std::filesystem::path& db_file,
                                                                 std::vector<float> query, size_t k_memory,
                                                                 size_t k_entity, size_t k_document) {
  return vector_cache::scan_three_paths(db_file, query, k_memory, k_entity, k_document);
}

Result<std::vector<ChunkHit>> scan_chunks_topk_cosine_blocking(const std::filesystem::path& db_file,
                                                               std::vector<float> query, const ChunkCosineScan& scan,
                                                               size_t k, bool fill_source_boost) {
  return vector_cache::scan_one(db_file, query, scan, k, fill_source_boost);
}

std::vector<ChunkHit> filter_stale_memory_semantic_hits(const doc_store::AppHandle& app, std::vector<ChunkHit> hits) {
  std::vector<ChunkHit> kept;
  kept.reserve(hits.size());
  for (auto& hit : hits) {
    if (hit.source_id != kMemorySourceId || !memory::is_semantic_card_rel_path(hit.path) ||
        memory_semantic_card_open_path(app, hit.path)) {
      kept.push_back(std::move(hit));
      continue;
    }
    if (auto r = delete_memory_semantic_chunks_for_path(app, hit.path); !r)
      log::raw(fmt::format("filter_stale_memory_semantic_hits delete orphan chunks {}: {}", hit.path, r.error()));
  }
  return kept;
}

}  // namespace kyv::vector_store
