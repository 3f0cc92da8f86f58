#include "vector_store/chat_search.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <unordered_map>

#include "chat_store/chat_store.h"
#include "core/decode.h"
#include "core/json_util.h"
#include "core/utf8.h"
#include "vector_store/chunk_hit.h"
#include "vector_store/embeddings.h"
#include "vector_store/index.h"
#include "vector_store/query_embedding.h"
#include "vector_store/vector_cache.h"
#include "vector_store/vector_scan.h"

namespace kyv::vector_store {

namespace {

std::optional<std::string> given(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = utf8::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

Json finite_score_json(float score) { return std::isfinite(score) ? decode::float_json(score) : Json(nullptr); }

Json to_json(const ChatSearchHit& hit) {
  Json j = Json::object();
  j["session_id"] = hit.session_id;
  j["score"] = finite_score_json(hit.score);
  return j;
}

bool chat_session_matches_filter(const doc_store::AppHandle& app, const std::string& session_id,
                                 const ChatSessionFilter& filter) {
  if (auto prefix = given(filter.memory_session_prefix); prefix && !session_id.starts_with(*prefix)) return false;
  const std::pair<const char*, std::optional<std::string>> wanted[] = {
      {"memoryScope", given(filter.memory_scope)},
      {"actorClass", given(filter.actor_class)},
      {"senderId", given(filter.sender_id)},
      {"sourceTrust", given(filter.source_trust)},
  };
  if (std::none_of(std::begin(wanted), std::end(wanted), [](const auto& w) { return w.second.has_value(); })) return true;
  auto messages = chat_store::chat_session_load_for_host(app, session_id, std::nullopt);
  if (!messages) return false;
  for (const auto& message : *messages) {
    if (!message.meta) continue;
    auto meta = json_util::parse_object_text(*message.meta);
    if (!meta) continue;
    bool all = std::all_of(std::begin(wanted), std::end(wanted), [&](const auto& w) {
      if (!w.second) return true;
      auto it = meta->find(w.first);
      return it != meta->end() && it->is_string() && it->template get_ref<const std::string&>() == *w.second;
    });
    if (all) return true;
  }
  return false;
}

Result<std::vector<ChatSearchHit>> rag_search_chat_by_vector(const doc_store::AppHandle& app, const std::string& query,
                                                             std::optional<uint32_t> limit,
                                                             const ChatSessionFilter& filter) {
  size_t cap = std::min(limit.value_or(kChatSearchDefaultLimit), kChatSearchMaxLimit);
  if (cap == 0 || utf8::trim(query).empty()) return std::vector<ChatSearchHit>{};
  KYV_TRY(auto q, embed_query(app, query));

  std::vector<ChatSearchHit> hits;  // first-seen order
  std::unordered_map<std::string, size_t> position;
  std::unordered_map<std::string, bool> passes;  // the filter's answer per session, for this search
  auto offer = [&](const std::string& session, float score) {
    auto [cached, fresh] = passes.try_emplace(session, false);
    if (fresh) cached->second = chat_session_matches_filter(app, session, filter);
    if (!cached->second || score < kScanThreshold) return;
    auto [at, inserted] = position.try_emplace(session, hits.size());
    if (inserted)
      hits.push_back(ChatSearchHit{session, score});
    else if (score > hits[at->second].score)
      hits[at->second].score = score;
  };
  KYV_TRY(auto db_file, doc_store::doc_db_file_path(app));
  KYV_TRY(auto cached, vector_cache::whole_table_scores(db_file, q, std::string(kChatSourceId)));
  if (cached) {
    for (auto [path, score] : cached->rows) offer(cached->paths[path], score);
  } else {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto stmt,
            conn.prepare("SELECT source_id, path, text, embedding FROM chunks WHERE source_id = ?1 ORDER BY id"));
    KYV_TRY_VOID(stmt.bind(1, kChatSourceId));
    while (true) {
      KYV_TRY(bool row, stmt.step());
      if (!row) break;
      auto source_id = stmt.get_utf8_text(0);
      auto path = stmt.get_utf8_text(1);
      auto text = stmt.get_utf8_text(2);
      auto blob = stmt.get_blob(3);
      if (!source_id || !path || !text || !blob || *source_id != kChatSourceId) continue;
      offer(*path, embeddings::cosine_similarity(q, index::decode_embedding(*blob)));
    }
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const ChatSearchHit& a, const ChatSearchHit& b) { return less_total_order(b.score, a.score); });
  if (hits.size() > cap) hits.resize(cap);
  return hits;
}

}  // namespace kyv::vector_store
