// The technical-card module as the rest of the program reaches it: the card
// format, the store and the front end's card commands.
#pragma once

#include "tc/format.h"
#include "tc/index.h"
#include "tc/publish.h"
#include "tc/store.h"

namespace kyv::commands {
class Router;
}

namespace kyv::tc {

// list_tech_cards, create_tech_card, get_tech_card_content,
// save_tech_card_draft, get_tech_card_versions, and the asynchronous
// publish_tech_card, update_tech_card_status, rollback_tech_card_version,
// delete_tech_card.
void register_commands(commands::Router& router);

// The JSON form of the commands' rows.
Json to_json(const TechCardListEntry& entry);
Json to_json(const TechCardVersionEntry& entry);

}  // namespace kyv::tc
