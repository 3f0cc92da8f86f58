#include "vector_store/entity_hits.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/app_db.h"
#include "memory/archival_hits.h"
#include "memory/context_pack.h"
#include "vector_store/blocking_task.h"
#include "vector_store/entity_labels.h"
#include "vector_store/query_embedding.h"
#include "vector_store/vector_scan.h"

namespace kyv::vector_store {

namespace {

const EntityCard* find_card(const std::vector<EntityCard>& cards, std::string_view id) {
  for (const auto& card : cards)
    if (card.entity_id == id) return &card;
  return nullptr;
}

bool blank(std::string_view s) { return utf8::trim(s).empty(); }


}  // namespace

std::optional<std::string_view> canonical_relation_kind(std::string_view type) {
  auto t = utf8::trim(type);
  if (t == "same_as") return "same_as";
  if (t == "related_to") return "related_to";
  if (t == "part_of" || t == "包含") return "part_of";
  return std::nullopt;
}

ReverseIndex ReverseIndex::build(const std::vector<EntityCard>& cards) {
  ReverseIndex index;
  index.cards = &cards;
  for (size_t i = 0; i < cards.size(); ++i)
    for (const auto& relation : cards[i].relations)
      if (auto kind = canonical_relation_kind(relation.type)) index.incoming[relation.to].emplace_back(i, *kind);
  return index;
}

const std::vector<std::pair<size_t, std::string_view>>* ReverseIndex::incoming_of(std::string_view id) const {
  auto it = incoming.find(std::string(id));
  return it == incoming.end() ? nullptr : &it->second;
}

std::vector<ExpandCandidate> collect_one_hop_candidates(const ReverseIndex& index, const EntityCard& card,
                                                        const ExpandOptions& options, float base_score) {
  std::vector<ExpandCandidate> out;
  const auto& cards = *index.cards;
  if (!cards.empty()) {
    for (const auto& relation : card.relations) {
      auto kind = canonical_relation_kind(relation.type);
      if (!kind) continue;
      const EntityCard* target = find_card(cards, relation.to);
      if (!target || blank(target->canonical_summary)) continue;
      out.push_back({fmt::format("{} {} {}", card.name, *kind, target->name), target,
                     std::min(options.forward_weight * base_score, 1.0f)});
    }
  }
  if (const auto* incoming = index.incoming_of(card.entity_id)) {
    for (const auto& [i, kind] : *incoming) {
      const EntityCard& source = cards[i];
      if (blank(source.canonical_summary)) continue;
      out.push_back({fmt::format("{} {} {}（反向）", source.name, kind, card.name), &source,
                     std::min(options.reverse_weight * base_score, 1.0f)});
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ExpandCandidate& a, const ExpandCandidate& b) { return a.score > b.score; });
  return out;
}

ChunkHit make_relation_hit(const ExpandCandidate& candidate, float boost) {
  ChunkHit hit;
  hit.source_id = kEntityRelationSourceId;
  hit.path = fmt::format("entities/{}.json#rel", candidate.card->entity_id);
  hit.text = fmt::format("实体：{}\n类型：{}\n关系：{}\n摘要：{}", candidate.card->name, candidate.card->type,
                         candidate.text, candidate.card->canonical_summary);
  hit.vector_score = candidate.score;
  hit.score = candidate.score;
  hit.source_boost = boost;
  return hit;
}

std::vector<ChunkHit> enrich_entity_hits_with_cards(std::vector<ChunkHit> hits, const std::vector<EntityCard>& cards) {
  if (hits.empty() || cards.empty()) {
    fill_source_boosts(hits);
    return hits;
  }
  const ExpandOptions options;
  auto index = ReverseIndex::build(cards);
  std::set<std::string> present;
  for (const auto& hit : hits)
    if (auto id = entity_id_from_entity_path(hit.path)) present.insert(*id);
  std::vector<ChunkHit> added;
  for (const auto& hit : hits) {
    if (added.size() >= options.max_added) break;
    auto id = entity_id_from_entity_path(hit.path);
    if (!id) continue;
    const EntityCard* card = find_card(cards, *id);
    if (!card) continue;
    float base = hit.vector_score.value_or(hit.score);
    for (const auto& candidate : collect_one_hop_candidates(index, *card, options, base)) {
      if (!present.insert(candidate.card->entity_id).second) continue;
      added.push_back(make_relation_hit(candidate, options.relation_boost));
      if (added.size() >= options.max_added) break;
    }
  }
  for (auto& hit : added) hits.push_back(std::move(hit));
  fill_source_boosts(hits);
  return hits;
}

std::vector<ChunkHit> enrich_entity_hits(const doc_store::AppHandle& app, std::vector<ChunkHit> hits) {
  if (hits.empty()) return hits;
  auto shared = memory::list_entity_cards_shared(app);
  if (!shared) {
    log::raw(fmt::format("[expand_entity_hits] list_entity_cards_for_graph 失败: {}", shared.error()));
    fill_source_boosts(hits);
    return hits;
  }
  std::vector<EntityCard> cards = **shared;  // a private copy: the shared list may be replaced meanwhile
  return enrich_entity_hits_with_cards(std::move(hits), cards);
}

Result<std::vector<ChunkHit>> search_entities(const doc_store::AppHandle& app, const std::string& query, size_t top_k) {
  if (top_k == 0) return std::vector<ChunkHit>{};
  KYV_TRY(auto vector, embed_query(app, query));
  KYV_TRY(auto db_file, doc_store::doc_db_file_path(app));
  KYV_TRY(auto hits, run_blocking<std::vector<ChunkHit>>(
                         [db_file, vector = std::move(vector), top_k]() mutable {
                           return scan_chunks_topk_cosine_blocking(db_file, std::move(vector), ScanEntity{}, top_k,
                                                                   false);
                         },
                         "实体向量检索任务中止：{}"));
  return enrich_entity_hits(app, std::move(hits));
}

Result<std::vector<ChunkHit>> search_semantic_cards(const doc_store::AppHandle& app, const std::string& query,
                                                    const std::string& card_type, size_t top_k) {
  if (top_k == 0) return std::vector<ChunkHit>{};
  std::string pattern;
  if (card_type == "topic")
    pattern = "semantic/t-%";
  else if (card_type == "doc")
    pattern = "semantic/d-%";
  else
    return fail(fmt::format("card_type 需为 topic 或 doc，当前为 {}", card_type));
  KYV_TRY(auto vector, embed_query(app, query));
  KYV_TRY(auto db_file, doc_store::doc_db_file_path(app));
  KYV_TRY(auto hits, run_blocking<std::vector<ChunkHit>>(
                         [db_file, vector = std::move(vector), pattern, top_k]() mutable {
                           return scan_chunks_topk_cosine_blocking(db_file, std::move(vector),
                                                                   ScanMemoryPathLike{pattern}, top_k, true);
                         },
                         "语义卡片向量检索任务中止：{}"));
  return filter_stale_memory_semantic_hits(app, std::move(hits));
}

std::vector<ChunkHit> apply_archival_memory_pack(std::vector<ChunkHit> hits, uint64_t budget_chars,
                                                 const doc_store::AppHandle& app,
                                                 const std::optional<std::string>& session_id) {
  if (hits.empty()) return hits;
  std::vector<memory::archival_hits::ArchivalHitInput> inputs;
  inputs.reserve(hits.size());
  for (const auto& hit : hits) inputs.push_back({hit.path, hit.source_id, hit.text, hit.score});
  memory::context_pack::ContextPackAssembler assembler{budget_chars};
  auto pack = assembler.assemble_preauthorized(memory::archival_hits::to_memory_items(inputs));

  std::vector<bool> taken(hits.size(), false);
  std::vector<ChunkHit> admitted;
  for (const auto& item : pack.items) {
    for (size_t i = 0; i < hits.size(); ++i) {
      if (taken[i] || memory::archival_hits::archival_item_id(hits[i].source_id, hits[i].path) != item.id) continue;
      taken[i] = true;
      admitted.push_back(std::move(hits[i]));
      break;
    }
  }
  if (!pack.audit.included.empty() || !pack.audit.trimmed.empty())
    memory::context_pack::write_context_pack_audit_for_producer(app, session_id, "archival_memory", pack.audit);
  return admitted;
}

}  // namespace kyv::vector_store
