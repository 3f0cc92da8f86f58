#include "memory_entity/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "memory_entity/concept_ops.h"
#include "memory_entity/entity_index.h"
#include "memory_records/entity_store.h"

namespace kyv::memory::entity {

namespace {

using doc_store::command_helpers::handle_of;

Result<Json> entity_get(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto entity_id, args.get<std::string>("entityId"));
  KYV_TRY(auto card, load_entity(handle_of(call), entity_id));
  return entity_card_to_json(card);
}

Result<Json> entity_reindex_all(commands::Call& call) {
  KYV_TRY(auto summary, reindex_all_entity_cards(handle_of(call)));
  return to_json(summary);
}

Result<Json> concept_candidates_recent(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto limit, args.get<std::optional<uint32_t>>("limit"));
  KYV_TRY(auto items, memory_concept_candidates_recent(handle_of(call), limit));
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

void register_commands(kyv::commands::Router& router) {
  router.set_handler("entity_get", entity_get);
  router.set_handler("entity_reindex_all", entity_reindex_all);
  router.set_handler("memory_concept_candidates_recent", concept_candidates_recent);
}

}  // namespace kyv::memory::entity
