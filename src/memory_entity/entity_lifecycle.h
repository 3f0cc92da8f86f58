// Creating, updating, merging, deprecating and deleting entity cards: the
// operations behind entity_create, person_upsert_by_name, entity_update,
// entity_merge, entity_deprecate and entity_delete.
//
// Creation and person upsert run under one process-wide creation lock, so two
// creations of one name give one card; a new card whose id file is taken by
// another card gets the id followed by "-2", "-3", ... Every load-change-write
// holds the card's `lock_entity_card`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_card.h"

namespace kyv::memory::entity {

// Nothing when the (trimmed) name is acceptable, else the reason.
std::optional<std::string> validate_entity_name(std::string_view name);

Result<EntityCard> entity_create(const doc_store::AppHandle& app, const std::string& name, const std::string& type,
                                 const std::optional<std::vector<std::string>>& aliases,
                                 const std::optional<std::string>& canonical_summary,
                                 const std::optional<std::map<std::string, Json>>& attributes);

Result<EntityCard> person_upsert_by_name(const doc_store::AppHandle& app, const std::string& name, const Json& patch);

// The first summary key (in the order "canonical_summary",
// "candidate_summary", "summary", "canonicalSummary", "candidateSummary")
// whose text is not blank; the text untrimmed.
std::optional<std::string> extract_summary_from_patch(const Json& patch);

Result<EntityCard> entity_update(const doc_store::AppHandle& app, const std::string& entity_id, const Json& patch);

Result<void> entity_delete(const doc_store::AppHandle& app, const std::string& entity_id);
Result<EntityCard> entity_merge(const doc_store::AppHandle& app, const std::string& source_id,
                                const std::string& target_id);
Result<EntityCard> entity_deprecate(const doc_store::AppHandle& app, const std::string& entity_id,
                                    const std::optional<std::string>& successor_id);

}  // namespace kyv::memory::entity
