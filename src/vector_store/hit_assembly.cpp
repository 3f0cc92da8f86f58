#include "vector_store/hit_assembly.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>

#include "vector_store/entity_labels.h"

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

namespace {

std::string_view evidence_label(std::string_view source_id) {
  if (source_id == kMemorySourceId) return "[语义记忆]";
  if (source_id == kEntitySourceId) return "[实体]";
  if (source_id == kEntityRelationSourceId) return "[实体关联]";
  if (source_id == kImageAssetsSourceId) return "[图片]";
  return "[文档]";
}

bool is_memory_or_entity(std::string_view source_id) {
  return source_id == kMemorySourceId || source_id == kEntitySourceId || source_id == kEntityRelationSourceId;
}

// budget × 0.8 in f32, truncated; 0 below zero, the largest value above range.
size_t block_cap(size_t budget) {
  float cap = static_cast<float>(budget) * 0.8f;
  if (!(cap > 0.0f)) return 0;
  if (cap >= static_cast<float>(std::numeric_limits<size_t>::max())) return std::numeric_limits<size_t>::max();
  return static_cast<size_t>(cap);
}

}  // namespace

void merge_remote_doc_hits(std::vector<ChunkHit>& document, std::vector<ChunkHit> remote, size_t limit) {
  if (remote.empty()) return;
  std::vector<ChunkHit> kept;  // first-insertion order of the keys
  std::map<std::pair<std::string, std::string>, size_t> position;
  auto offer = [&](ChunkHit&& hit) {
    auto [it, inserted] = position.try_emplace({hit.source_id, hit.path}, kept.size());
    if (inserted)
      kept.push_back(std::move(hit));
    else if (hit.score > kept[it->second].score)
      kept[it->second] = std::move(hit);
  };
  for (auto& hit : document) offer(std::move(hit));
  for (auto& hit : remote) offer(std::move(hit));
  std::stable_sort(kept.begin(), kept.end(), [](const ChunkHit& a, const ChunkHit& b) { return a.score > b.score; });
  if (kept.size() > limit) kept.resize(limit);
  document = std::move(kept);
}

void apply_rescore_three_paths(std::vector<ChunkHit>& memory, std::vector<ChunkHit>& entity,
                               std::vector<ChunkHit>& document) {
  for (auto* list : {&memory, &entity, &document}) {
    for (auto& hit : *list) {
      if (!hit.vector_score) hit.vector_score = hit.score;
      float score = *hit.vector_score;
      if (hit.source_boost) score += *hit.source_boost;
      if (hit.lexical_score) score += 0.0f * *hit.lexical_score;
      hit.score = score;
    }
  }
}

MergedEvidence merge_hits_with_budget_from_opts(const std::vector<ChunkHit>& memory,
                                                const std::vector<ChunkHit>& entity,
                                                const std::vector<ChunkHit>& document, size_t budget_bytes,
                                                uint64_t first_number, Numbering numbering) {
  MergedEvidence out;
  const size_t cap = block_cap(budget_bytes);
  uint64_t n = first_number;
  std::set<std::string_view> seen_paths;
  for (const ChunkHit* hit : assemble_ranked_hits(memory, entity, document)) {
    auto label = evidence_label(hit->source_id);
    std::string name = hit->source_id == kEntitySourceId || hit->source_id == kEntityRelationSourceId
                           ? entity_display_handle(hit->path).value_or(hit->path)
                           : hit->path;
    std::string block = numbering == Numbering::On ? fmt::format("{} {}（引用编号 {}）\n{}\n", label, name, n, hit->text)
                                                   : fmt::format("{} {}\n{}\n", label, name, hit->text);
    if (block.size() > cap || out.text.size() + block.size() > budget_bytes) continue;
    out.text += block;
    if (numbering == Numbering::On) {
      out.cited.emplace_back(n, *hit);
      ++n;
    }
    if (seen_paths.insert(hit->path).second && !is_memory_or_entity(hit->source_id)) out.doc_paths.push_back(hit->path);
  }
  out.citations_used = numbering == Numbering::On ? n - first_number : 0;
  return out;
}

std::pair<std::string, std::vector<std::string>> merge_hits_with_budget(const std::vector<ChunkHit>& memory,
                                                                        const std::vector<ChunkHit>& entity,
                                                                        const std::vector<ChunkHit>& document,
                                                                        size_t budget_bytes) {
  auto merged = merge_hits_with_budget_from_opts(memory, entity, document, budget_bytes, 1, Numbering::On);
  return {std::move(merged.text), std::move(merged.doc_paths)};
}

}  // namespace kyv::vector_store
