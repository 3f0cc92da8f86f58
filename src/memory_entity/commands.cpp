#include "memory_entity/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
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

}  // namespace

void register_commands(kyv::commands::Router& router) { router.set_handler("entity_get", entity_get); }

}  // namespace kyv::memory::entity
