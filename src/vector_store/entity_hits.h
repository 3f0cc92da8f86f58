// Entity and memory-card hits: one-hop graph expansion of entity hits into
// relation hits, the entity-only and semantic-card searches, and the
// archival pack that memory hits pass.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_store.h"
#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

using memory::EntityCard;

// "same_as", "related_to", "part_of" (also from "包含") after trimming;
// nothing for any other kind.
std::optional<std::string_view> canonical_relation_kind(std::string_view type);

struct ReverseIndex {
  const std::vector<EntityCard>* cards = nullptr;
  // target id as stored → (index of the holding card, canonical kind), in
  // card order, then relation order
  std::unordered_map<std::string, std::vector<std::pair<size_t, std::string_view>>> incoming;

  static ReverseIndex build(const std::vector<EntityCard>& cards);
  const std::vector<std::pair<size_t, std::string_view>>* incoming_of(std::string_view id) const;
};

struct ExpandCandidate {
  std::string text;
  const EntityCard* card = nullptr;
  float score = 0.0f;
};

struct ExpandOptions {
  size_t max_added = 8;
  float forward_weight = 0.85f;
  float reverse_weight = 0.75f;
  float relation_boost = 0.05f;
};

std::vector<ExpandCandidate> collect_one_hop_candidates(const ReverseIndex& index, const EntityCard& card,
                                                        const ExpandOptions& options, float base_score);
ChunkHit make_relation_hit(const ExpandCandidate& candidate, float boost);

// Appends up to 8 relation hits of the entity hits' neighbours (cards from
// the entity memory) and fills missing source boosts. Never fails.
std::vector<ChunkHit> enrich_entity_hits(const doc_store::AppHandle& app, std::vector<ChunkHit> hits);
// The same over a given card list.
std::vector<ChunkHit> enrich_entity_hits_with_cards(std::vector<ChunkHit> hits, const std::vector<EntityCard>& cards);

Result<std::vector<ChunkHit>> search_entities(const doc_store::AppHandle& app, const std::string& query, size_t top_k);
// card_type "topic" or "doc".
Result<std::vector<ChunkHit>> search_semantic_cards(const doc_store::AppHandle& app, const std::string& query,
                                                    const std::string& card_type, size_t top_k);

// The hits the archival context pack admits under the character budget, in
// pack order; writes the pack's audit when anything was admitted or dropped.
std::vector<ChunkHit> apply_archival_memory_pack(std::vector<ChunkHit> hits, uint64_t budget_chars,
                                                 const doc_store::AppHandle& app,
                                                 const std::optional<std::string>& session_id);

}  // namespace kyv::vector_store
