// Where the card store hands cards to device-sync change capture, which is
// built above it. Each slot is empty until its owner installs it at
// start-up; an empty slot does nothing.
#pragma once

#include <functional>
#include <string>

#include "core/hooks.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_card.h"

namespace kyv::memory {

struct EntityStoreHooks {
  // Called on the task pool with a copy of every card written successfully.
  std::function<void(const doc_store::AppHandle&, const EntityCard&)> on_entity_upsert;
  // Called by the deletion of a card: the entity id and the deletion time
  // (decimal epoch milliseconds).
  std::function<void(const doc_store::AppHandle&, const std::string& entity_id, const std::string& deleted_at)>
      on_entity_tombstone;
};

// A copy of the installed slots (safe from any thread).
inline EntityStoreHooks entity_store_hooks() { return hook_slots<EntityStoreHooks>().get(); }
// Installs or changes slots (start-up, tests).
inline void update_entity_store_hooks(const std::function<void(EntityStoreHooks&)>& edit) {
  hook_slots<EntityStoreHooks>().update(edit);
}

}  // namespace kyv::memory
