#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "tc/tc.h"

namespace kyv::tc {
namespace {

using doc_store::command_helpers::handle_of;
using doc_store::command_helpers::list_answer;
using doc_store::command_helpers::null_answer;

Result<std::string> card_id_of(const commands::Call& call) { return commands::Args(call).get<std::string>("cardId"); }

}  // namespace

Json to_json(const TechCardListEntry& entry) { return decode::to_json(entry); }
Json to_json(const TechCardVersionEntry& entry) { return decode::to_json(entry); }

void register_commands(commands::Router& router) {
  // The synchronous card commands are bounded file work and take their turn
  // on the main executor.
  router.set_handler("list_tech_cards",
                     [](commands::Call& call) { return list_answer(list_tech_cards(handle_of(call))); });
  router.set_handler("create_tech_card", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto params, commands::Args(call).get<CreateTechCardParams>("params"));
    KYV_TRY(std::string card_id, create_tech_card(handle_of(call), params));
    return Json(std::move(card_id));
  });
  router.set_handler("get_tech_card_content", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    KYV_TRY(auto prefer_draft, commands::Args(call).get<bool>("preferDraft"));
    KYV_TRY(std::string text, get_tech_card_content(handle_of(call), card_id, prefer_draft));
    return Json(std::move(text));
  });
  router.set_handler("save_tech_card_draft", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    KYV_TRY(auto content, commands::Args(call).get<std::string>("content"));
    return null_answer(save_tech_card_draft(handle_of(call), card_id, content));
  });
  router.set_handler("get_tech_card_versions", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    return list_answer(get_tech_card_versions(handle_of(call), card_id));
  });

  // Asynchronous in the command table: the router runs them on the task
  // pool, where they wait on the embedding requests of the card index.
  router.set_handler("publish_tech_card", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    return null_answer(publish_tech_card(handle_of(call), card_id));
  });
  router.set_handler("update_tech_card_status", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    KYV_TRY(auto state, commands::Args(call).get<TechCardState>("state"));
    return null_answer(update_tech_card_status(handle_of(call), card_id, state));
  });
  router.set_handler("rollback_tech_card_version", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    KYV_TRY(auto path, commands::Args(call).get<std::string>("historyRelativePath"));
    return null_answer(rollback_tech_card_version(handle_of(call), card_id, path));
  });
  router.set_handler("delete_tech_card", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto card_id, card_id_of(call));
    return null_answer(delete_tech_card(handle_of(call), card_id));
  });
}

}  // namespace kyv::tc
