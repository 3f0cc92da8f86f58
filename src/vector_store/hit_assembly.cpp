#include "vector_store/hit_assembly.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

namespace kyv::vector_store {

namespace {

enum class HitClass { Entity, Conversation, Document };

HitClass hit_class(const ChunkHit& hit) {
  const auto& id = hit.source_id;
  if (id == kEntitySourceId || id == kEntityRelationSourceId) return HitClass::Entity;
  if (id == kChatSourceId || id == kSessionMemoSourceId || (id == kMemorySourceId && is_topic_card_path(hit.path)))
    return HitClass::Conversation;
  return HitClass::Document;
}

}  // namespace

std::vector<const ChunkHit*> assemble_ranked_hits(const std::vector<ChunkHit>& memory,
                                                  const std::vector<ChunkHit>& entity,
                                                  const std::vector<ChunkHit>& document) {
  std::vector<const ChunkHit*> all;
  all.reserve(memory.size() + entity.size() + document.size());
  for (const auto* list : {&memory, &entity, &document})
    for (const auto& hit : *list) all.push_back(&hit);
  // "Highest first" with NaN neither above nor below anything: a NaN score
  // compares false both ways, which keeps the sort a strict weak order only
  // if NaNs are placed consistently, so they go last.
  std::stable_sort(all.begin(), all.end(), [](const ChunkHit* a, const ChunkHit* b) {
    bool a_nan = std::isnan(a->score), b_nan = std::isnan(b->score);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a->score > b->score;
  });

  std::vector<const ChunkHit*> kept;
  std::map<std::string_view, int> per_path;
  for (const auto* hit : all)
    if (++per_path[hit->path] <= 2) kept.push_back(hit);
  if (kept.empty()) return kept;

  std::optional<float> best;
  for (const auto* hit : kept)
    if (!std::isnan(hit->score) && (!best || hit->score > *best)) best = hit->score;
  float threshold = best ? std::max(*best - 0.15f, 0.5f) : 0.5f;

  std::vector<const ChunkHit*> picked;
  std::vector<bool> taken(kept.size(), false);
  for (HitClass wanted : {HitClass::Entity, HitClass::Conversation, HitClass::Document}) {
    for (size_t i = 0; i < kept.size(); ++i) {
      if (taken[i] || hit_class(*kept[i]) != wanted || !(kept[i]->score >= threshold)) continue;
      taken[i] = true;
      picked.push_back(kept[i]);
      break;
    }
  }
  for (size_t i = 0; i < kept.size(); ++i)
    if (!taken[i]) picked.push_back(kept[i]);
  return picked;
}

}  // namespace kyv::vector_store
