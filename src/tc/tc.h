// The technical-card module as the rest of the program reaches it: the card
// format, the store and the front end's card commands.
#pragma once

#include "tc/format.h"
#include "tc/store.h"

namespace kyv::commands {
class Router;
}

namespace kyv::tc {

// list_tech_cards, create_tech_card, get_tech_card_content,
// save_tech_card_draft.
void register_commands(commands::Router& router);

}  // namespace kyv::tc
