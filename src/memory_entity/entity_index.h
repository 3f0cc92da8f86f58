// Entity cards as "__entity__" rows of the chunk table: one card's search
// text cut into chunks, embedded and stored under the card file's path
// relative to the memory folder ("entities/entity-x.json").
//
// A card's rows are replaced as a whole, in one transaction, and only when
// the embedding gave one vector per chunk; an indexing whose card changed or
// vanished while its vectors were computed writes nothing.
#pragma once

#include <cstdint>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_card.h"

namespace kyv::memory {

// Replaces the rows of the card (the snapshot the caller wants indexed).
Result<void> index_entity_card(const doc_store::AppHandle& app, const EntityCard& card);

// Indexes a copy of the card on the task pool; a failure is only logged.
void schedule_entity_card_index(const doc_store::AppHandle& app, EntityCard card);

// Same id, same `updatedAt` and same search text, byte for byte.
bool entity_index_snapshot_is_current(const EntityCard& snapshot, const EntityCard& on_disk);

// Removes the rows of every path whose card file is no longer a regular file;
// gives the number of paths removed.
Result<uint32_t> prune_orphaned_entity_chunks(const doc_store::AppHandle& app);

struct EntityReindexSummary {
  uint32_t total = 0;
  uint32_t indexed = 0;
  uint32_t failed = 0;
  uint32_t pruned_orphans = 0;
};
// {"total", "indexed", "failed", "prunedOrphans"}.
Json to_json(const EntityReindexSummary& summary);

// Prunes orphans, then indexes every card one after another, reporting
// "memory-progress" events with the task "entity_reindex_all".
Result<EntityReindexSummary> reindex_all_entity_cards(const doc_store::AppHandle& app);

// The same on the task pool, for the backup import; the outcome is logged.
void schedule_entity_reindex_all(const doc_store::AppHandle& app);

}  // namespace kyv::memory
