// Entity listing, search, relations and candidate decisions: the operations
// behind entity_list, entity_search, entity_relate, entity_unrelate,
// entity_pending_list, entity_candidate_discard and entity_confirm.
//
// Every operation that loads, changes and writes a card holds the card's
// `lock_entity_card` from the load to the write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_card.h"

namespace kyv::memory::entity {

// Cards of that status and type (absent or empty: all), newest first.
Result<std::vector<EntityListItem>> entity_list(const doc_store::AppHandle& app, const std::optional<std::string>& status,
                                                const std::optional<std::string>& type);
// Cards whose name, id, canonical summary or an alias contains the trimmed,
// lower-cased query; a blank query lists by status.
Result<std::vector<EntityListItem>> entity_search(const doc_store::AppHandle& app, const std::string& query,
                                                  const std::optional<std::string>& status);

Result<void> entity_relate(const doc_store::AppHandle& app, const std::string& from, const std::string& type,
                           const std::string& to, const std::optional<std::string>& label);
Result<void> entity_unrelate(const doc_store::AppHandle& app, const std::string& from, const std::string& type,
                             const std::string& to);

// Appends one item per pending candidate of the card, in candidate order.
void append_pending_items(const EntityCard& card, std::vector<EntityPendingItem>& items);
// Pending candidates of all cards (no ids) or of the given ids, newest first.
Result<std::vector<EntityPendingItem>> entity_pending_list(const doc_store::AppHandle& app,
                                                           const std::optional<std::vector<std::string>>& entity_ids);

// Marks the first pending candidate of that version "rejected".
Result<EntityCard> entity_candidate_discard(const doc_store::AppHandle& app, const std::string& entity_id,
                                            uint32_t candidate_version);
// Makes the chosen pending candidate canonical (the latest without a version)
// and removes its pending twins; the card ends "confirmed".
std::optional<EntityCandidate> promote_entity_on_confirm(EntityCard& card, std::optional<uint32_t> version);
Result<EntityCard> entity_confirm(const doc_store::AppHandle& app, const std::string& entity_id,
                                  std::optional<uint32_t> candidate_version);

}  // namespace kyv::memory::entity
