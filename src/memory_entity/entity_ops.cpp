#include "memory_entity/entity_ops.h"

#include <algorithm>
#include <set>

#include "core/utf8.h"
#include "memory/promotion.h"
#include "memory_entity/entity_index.h"
#include "memory_entity/entity_patch.h"
#include "memory_paths/memory_paths.h"
#include "memory_records/entity_store.h"

namespace kyv::memory::entity {

namespace {

void sort_newest_first(std::vector<EntityListItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const EntityListItem& a, const EntityListItem& b) { return a.updated_at > b.updated_at; });
}

void stamp(EntityCard& card) { card.updated_at = now_iso(); }

void remove_relations(EntityCard& card, std::string_view type, std::string_view to) {
  std::erase_if(card.relations, [&](const EntityRelation& r) { return r.type == type && r.to == to; });
}

promotion::MemoryPromotionRecord entity_decision(const EntityCard& card, uint32_t version, std::string_view action,
                                                 std::optional<std::string_view> to_tier, std::string_view reason) {
  return promotion::build_memory_promotion_record(
      {"entity", card.entity_id, action, "owner", "candidate", "user", reason, to_tier, version});
}

}  // namespace

Result<std::vector<EntityListItem>> entity_list(const doc_store::AppHandle& app, const std::optional<std::string>& status,
                                                const std::optional<std::string>& type) {
  KYV_TRY(auto cards, list_entity_cards_shared(app));
  auto items = entity_list_items(*cards, status, type);
  sort_newest_first(items);
  return items;
}

Result<std::vector<EntityListItem>> entity_search(const doc_store::AppHandle& app, const std::string& query,
                                                  const std::optional<std::string>& status) {
  const std::string lowered_query = utf8::to_lower(utf8::trim(query));
  if (lowered_query.empty()) return entity_list(app, status, std::nullopt);
  KYV_TRY(auto cards, list_entity_cards_shared(app));
  auto items = entity_search_items(cards, status, lowered_query);
  sort_newest_first(items);
  return items;
}

Result<void> entity_relate(const doc_store::AppHandle& app, const std::string& from, const std::string& type,
                           const std::string& to, const std::optional<std::string>& label) {
  if (utf8::trim(type).empty()) return fail("关系类型不能为空");
  const std::string kind = normalize_relation_type(type);
  {
    auto lock = lock_entity_card(app, from);
    KYV_TRY(auto from_card, load_entity(app, from));
    KYV_TRY_VOID(load_entity(app, to));
    add_or_replace_relation(from_card, {kind, to, label.value_or("")});
    stamp(from_card);
    KYV_TRY_VOID(write_entity(app, from_card));
  }
  if (kind != "same_as") return ok();
  // The mirror side is loaded again under its own lock.
  auto lock = lock_entity_card(app, to);
  KYV_TRY(auto to_card, load_entity(app, to));
  add_or_replace_relation(to_card, {"same_as", from, ""});
  stamp(to_card);
  return write_entity(app, to_card);
}

Result<void> entity_unrelate(const doc_store::AppHandle& app, const std::string& from, const std::string& type,
                             const std::string& to) {
  const std::string kind(utf8::trim(type));
  {
    auto lock = lock_entity_card(app, from);
    KYV_TRY(auto from_card, load_entity(app, from));
    remove_relations(from_card, kind, to);
    stamp(from_card);
    KYV_TRY_VOID(write_entity(app, from_card));
  }
  if (kind != "same_as") return ok();
  auto lock = lock_entity_card(app, to);
  KYV_TRY(auto to_card, load_entity(app, to));
  remove_relations(to_card, "same_as", from);
  stamp(to_card);
  return write_entity(app, to_card);
}

void append_pending_items(const EntityCard& card, std::vector<EntityPendingItem>& items) {
  for (const EntityCandidate& candidate : card.candidates) {
    if (candidate.status == "pending")
      items.push_back({card.entity_id, card.name, candidate.version, candidate.summary, candidate.generated_at});
  }
}

Result<std::vector<EntityPendingItem>> entity_pending_list(const doc_store::AppHandle& app,
                                                           const std::optional<std::vector<std::string>>& entity_ids) {
  std::vector<EntityPendingItem> items;
  if (!entity_ids) {
    KYV_TRY(auto cards, list_entity_cards_shared(app));
    for (const EntityCard& card : *cards) append_pending_items(card, items);
  } else {
    std::set<std::string, std::less<>> seen;
    for (const std::string& raw : *entity_ids) {
      const std::string_view id = utf8::trim(raw);
      if (id.empty() || !seen.emplace(id).second) continue;
      if (auto card = load_entity(app, id)) append_pending_items(*card, items);
    }
  }
  std::stable_sort(items.begin(), items.end(), [](const EntityPendingItem& a, const EntityPendingItem& b) {
    return a.generated_at > b.generated_at;
  });
  return items;
}

Result<EntityCard> entity_candidate_discard(const doc_store::AppHandle& app, const std::string& entity_id,
                                            uint32_t candidate_version) {
  EntityCard card;
  bool rejected = false;
  {
    auto lock = lock_entity_card(app, entity_id);
    KYV_TRY(card, load_entity(app, entity_id));
    auto pending = std::find_if(card.candidates.begin(), card.candidates.end(), [&](const EntityCandidate& c) {
      return c.version == candidate_version && c.status == "pending";
    });
    if (pending != card.candidates.end()) {
      pending->status = "rejected";
      rejected = true;
    }
    stamp(card);
    KYV_TRY_VOID(write_entity(app, card));
  }
  if (rejected) {
    promotion::record_memory_promotion(
        app, entity_decision(card, candidate_version, "rejected", std::nullopt, "user_discarded_entity_candidate"));
    schedule_entity_card_index(app, card);
  }
  return card;
}

std::optional<EntityCandidate> promote_entity_on_confirm(EntityCard& card, std::optional<uint32_t> version) {
  std::optional<EntityCandidate> chosen;
  if (version) {
    auto it = std::find_if(card.candidates.begin(), card.candidates.end(),
                           [&](const EntityCandidate& c) { return c.version == *version && c.status == "pending"; });
    if (it != card.candidates.end()) chosen = *it;
  } else {
    chosen = latest_pending_candidate(card);
  }
  if (chosen) {
    card.canonical_summary = chosen->summary;
    card.canonical_version = chosen->version;
    std::erase_if(card.candidates,
                  [&](const EntityCandidate& c) { return c.version == chosen->version && c.status == "pending"; });
  } else if (card.canonical_version == 0) {
    card.canonical_version = 1;
  }
  card.status = "confirmed";
  return chosen;
}

Result<EntityCard> entity_confirm(const doc_store::AppHandle& app, const std::string& entity_id,
                                  std::optional<uint32_t> candidate_version) {
  EntityCard card;
  std::optional<EntityCandidate> promoted;
  {
    auto lock = lock_entity_card(app, entity_id);
    KYV_TRY(card, load_entity(app, entity_id));
    promoted = promote_entity_on_confirm(card, candidate_version);
    stamp(card);
    KYV_TRY_VOID(write_entity(app, card));
  }
  if (promoted) {
    promotion::record_memory_promotion(app, entity_decision(card, promoted->version, "promoted", "archival",
                                                            "user_confirmed_entity_candidate"));
  }
  schedule_entity_card_index(app, card);
  return card;
}

}  // namespace kyv::memory::entity
