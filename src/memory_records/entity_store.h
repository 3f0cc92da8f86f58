// The entity card store: one compact JSON file per card in
// <app data>/memory/entities, named "{sanitised entity id}.json".
//
// Every reader and writer of cards goes through here. Cards are read, changed
// as a copy and written back whole; an operation that loads, changes and
// writes one card holds `lock_entity_card` from the load to the write (never
// across a model or embedding call).
//
// The shared list of all cards is cached per entity folder and found stale by
// a fingerprint (number of card files and the sum of their modification
// times), so cards copied in or replaced by hand show at the next listing.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/keyed_lock.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "memory_records/entity_card.h"

namespace kyv::memory {

using SharedEntityCards = std::shared_ptr<const std::vector<EntityCard>>;

// <app data>/memory/entities, created with its parents on every call.
Result<std::filesystem::path> entity_dir(const doc_store::AppHandle& app);

// "entity-" + the id's letters, digits, "-", "." and "_" (white space as
// "-", dashes trimmed); "entity-{now ms}" when nothing is left. An id that
// already begins with "entity-" keeps it. Never fails.
std::string sanitize_entity_id(std::string_view id);

// The card file of an id: "{sanitised id}.json" in the entity folder.
Result<std::filesystem::path> entity_file(const doc_store::AppHandle& app, std::string_view entity_id);

// The card a file holds.
Result<EntityCard> read_entity_from_path(const std::filesystem::path& path);

// The card with this id. A card file under another name that holds exactly
// this id is moved to the id's file name first.
Result<EntityCard> load_entity(const doc_store::AppHandle& app, std::string_view entity_id);

// Writes the whole card (no field is set here) to its file through a
// temporary file and a rename. Refuses to replace a readable card of another
// entity id. On success the list cache is emptied and a copy of the card goes
// to the upsert hook on the task pool.
Result<void> write_entity(const doc_store::AppHandle& app, const EntityCard& card);

// All readable cards, `updatedAt` greatest first (byte order, stable).
Result<SharedEntityCards> list_entity_cards_shared(const doc_store::AppHandle& app);
void invalidate_entity_list_cache();

// Holds the card file of an id against the other load-change-write
// operations of this process until the guard goes.
using EntityCardLock = std::unique_ptr<KeyedLocks::Guard>;
EntityCardLock lock_entity_card(const doc_store::AppHandle& app, std::string_view entity_id);

EntityListItem to_entity_list_item(const EntityCard& card);

// List items of the cards whose status and type equal the filters (an absent
// or empty filter keeps all), in list order.
std::vector<EntityListItem> entity_list_items(const std::vector<EntityCard>& cards,
                                              const std::optional<std::string>& status,
                                              const std::optional<std::string>& type);
// List items of the cards of that status (absent or empty: all) whose
// lower-cased name, id, canonical summary or an alias contains the query,
// which the caller has trimmed and lower-cased. The lower-cased texts are
// kept beside the shared list (built once per list, dropped with it).
std::vector<EntityListItem> entity_search_items(const SharedEntityCards& cards,
                                                const std::optional<std::string>& status, std::string_view query);

// The text that indexing embeds for a card.
std::string entity_to_search_text(const EntityCard& card);

// The path relative to <app data>/memory with "/" separators
// ("entities/entity-x.json"), or "prefix not found".
Result<std::string> entity_rel_path_from_file(const doc_store::AppHandle& app, const std::filesystem::path& path);

// The pending candidate of the greatest version (the last of equals).
std::optional<EntityCandidate> latest_pending_candidate(const EntityCard& card);

}  // namespace kyv::memory
