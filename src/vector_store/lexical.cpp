#include "vector_store/lexical.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "core/utf8.h"
#include "vector_store/blocking_task.h"
#include "vector_store/retrieval_perf.h"

namespace kyv::vector_store {

namespace {

// Ranks inside the full-text index first and reads only the chosen chunk
// rows: a chunk row ends with its offset behind the embedding, so joining
// before the limit would read every match's vector pages (half the time of a
// typical question). Equal scores keep ascending ids.
constexpr std::string_view kLexicalSql =
    "SELECT c.source_id, c.path, c.text, c.start_char_offset, f.bm FROM (SELECT rowid AS id, bm25(chunks_fts) AS bm "
    "FROM chunks_fts WHERE chunks_fts MATCH ?1 ORDER BY bm, rowid LIMIT ?2) AS f JOIN chunks c ON c.id = f.id "
    "ORDER BY f.bm, f.id";

bool removed_from_query(char32_t c) {
  switch (c) {
    case U'\t': case U'\n': case U'\r': case U'!': case U'"': case U'\'': case U'(': case U')': case U'*':
    case U',': case U'/': case U':': case U';': case U'?': case U'\\': case U'！': case U'，': case U'？': case U'。':
      return true;
    default:
      return false;
  }
}

// (path, first 64 characters of the text)
std::pair<std::string_view, std::string_view> match_key(const ChunkHit& hit) {
  return {hit.path, utf8::prefix_chars(hit.text, 64)};
}

}  // namespace

namespace query {

std::optional<std::string> sanitize_fts_query(std::string_view text) {
  std::string kept;
  for (auto it = utf8::chars(text).begin(); it != utf8::chars(text).end(); ++it) {
    if (it.valid() && removed_from_query(*it)) continue;
    kept.append(text.substr(it.offset(), it.size()));
  }
  auto trimmed = utf8::trim(kept);
  std::vector<std::string_view> chars;
  for (auto it = utf8::chars(trimmed).begin(); it != utf8::chars(trimmed).end(); ++it)
    chars.push_back(trimmed.substr(it.offset(), it.size()));
  size_t n = chars.size();
  if (n <= 2) return std::nullopt;
  if (n <= 6) return fmt::format("\"{}\"", trimmed);
  std::string out;
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (i > 0) out += " OR ";
    out += '"';
    for (size_t j = i; j < i + 4; ++j) out.append(chars[j]);
    out += '"';
  }
  return out;
}

std::vector<float> normalize_bm25_min_max(const std::vector<float>& values) {
  if (values.empty()) return {};
  std::optional<float> lo, hi;
  for (float v : values) {
    float n = -v;
    if (std::isnan(n)) continue;
    if (!lo || n < *lo) lo = n;
    if (!hi || n > *hi) hi = n;
  }
  float low = lo.value_or(0.0f);
  float range = std::max(hi.value_or(0.0f) - low, 1e-9f);
  std::vector<float> out;
  out.reserve(values.size());
  for (float v : values) out.push_back(std::clamp((-v - low) / range, 0.0f, 1.0f));
  return out;
}

}  // namespace query

Result<std::vector<ChunkHit>> search_lexical_blocking(const doc_store::AppHandle& app, std::string match,
                                                      size_t limit) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  auto stmt = conn.prepare(kLexicalSql);
  if (!stmt) return fail(fmt::format("fts5 prepare failed: {}", stmt.error()));
  if (auto bound = stmt->bind_all(match, static_cast<int64_t>(std::min<size_t>(limit, INT64_MAX))); !bound)
    return fail(fmt::format("fts5 query failed: {}", bound.error()));
  std::vector<ChunkHit> hits;
  std::vector<float> bm;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;  // a step error ends the rows
    auto source_id = stmt->get_utf8_text(0);
    auto path = stmt->get_utf8_text(1);
    auto text = stmt->get_utf8_text(2);
    auto offset = stmt->get_optional_int64(3);
    auto score = stmt->get_double(4);
    if (!source_id || !path || !text || !offset || !score) continue;
    ChunkHit hit;
    hit.start_char_offset = *offset;
    hit.path = std::move(*path);
    hit.text = std::move(*text);
    hit.source_id = std::move(*source_id);
    hits.push_back(std::move(hit));
    bm.push_back(static_cast<float>(*score));
  }
  auto scaled = query::normalize_bm25_min_max(bm);
  for (size_t i = 0; i < hits.size(); ++i) hits[i].lexical_score = scaled[i];
  return hits;
}

Result<std::vector<ChunkHit>> search_lexical(const doc_store::AppHandle& app, std::string_view question, size_t limit) {
  retrieval_perf::StageTimer timer("lexical");
  if (limit == 0) return std::vector<ChunkHit>{};
  auto match = query::sanitize_fts_query(question);
  if (!match) return std::vector<ChunkHit>{};
  return run_blocking<std::vector<ChunkHit>>(
      [app, match = std::move(*match), limit]() mutable { return search_lexical_blocking(app, std::move(match), limit); },
      "词法检索任务中止：{}");
}

void merge_lexical_into_one_path(std::vector<ChunkHit>& list, std::vector<ChunkHit> lexical) {
  std::map<std::pair<std::string_view, std::string_view>, size_t> index;
  for (size_t i = 0; i < list.size(); ++i) index[match_key(list[i])] = i;
  for (const auto& hit : lexical)
    if (auto it = index.find(match_key(hit)); it != index.end()) list[it->second].lexical_score = hit.lexical_score;
}

void merge_lexical_into_paths(std::vector<ChunkHit>& memory, std::vector<ChunkHit>& entity,
                              std::vector<ChunkHit>& document, std::vector<ChunkHit> lexical) {
  std::vector<ChunkHit> m, e, d;
  for (auto& hit : lexical) {
    if (hit.source_id == kMemorySourceId)
      m.push_back(std::move(hit));
    else if (hit.source_id == kEntitySourceId)
      e.push_back(std::move(hit));
    else
      d.push_back(std::move(hit));
  }
  merge_lexical_into_one_path(memory, std::move(m));
  merge_lexical_into_one_path(entity, std::move(e));
  merge_lexical_into_one_path(document, std::move(d));
}

}  // namespace kyv::vector_store
