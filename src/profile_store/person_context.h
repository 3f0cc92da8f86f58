// Person blocks and the collaborator roster for a prompt, and the entity
// cards they are built from. Every operation calls its slot in
// profile_store/hooks.h; empty slots give no roster, an empty block without
// name and an empty card list.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "doc_store/app_db.h"
#include "profile_store/profile_store.h"

namespace kyv::memory {

// One relation of an entity card: its kind ("same_as", "related_to",
// "part_of", "包含", …) and the target entity id, both as stored.
struct EntityRelation {
  std::string type;
  std::string to;
};

// An entity card of the entity memory, with the members the person blocks
// and retrieval read.
struct EntityCard {
  std::string entity_id;
  std::string name;
  std::vector<std::string> aliases;
  std::string canonical_summary;
  std::string type;
  std::vector<EntityRelation> relations;
};

using SharedEntityCards = std::shared_ptr<const std::vector<EntityCard>>;

// A shared, read-only list of all entity cards.
Result<SharedEntityCards> list_entity_cards_shared(const doc_store::AppHandle& app);

}  // namespace kyv::memory

namespace kyv::person_context {

struct PersonContextPack {
  std::string block;  // empty when no person applies
  std::optional<std::string> person_name;
};

PersonContextPack assemble_person_context_for_query(const std::vector<memory::EntityCard>& cards,
                                                    std::string_view query);
PersonContextPack assemble_person_context_for_subject(const doc_store::AppHandle& app,
                                                      const profile_store::ProfileSubject& subject);
// "【协作人名册】\n..." or nothing.
std::optional<std::string> build_person_roster(const doc_store::AppHandle& app);

}  // namespace kyv::person_context
