#include "commands/args.h"
#include "commands/router.h"
#include "tc/tc.h"

namespace kyv::tc {
namespace {

AppHandle app_of(const commands::Call& call) { return AppHandle{call.shell, call.states}; }

template <class T>
Json array_of(const std::vector<T>& rows) {
  Json out = Json::array();
  for (const T& row : rows) out.push_back(decode::to_json(row));
  return out;
}

}  // namespace

void register_commands(commands::Router& router) {
  // The synchronous card commands are bounded file work and take their turn
  // on the main executor.
  router.set_handler("list_tech_cards", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto rows, list_tech_cards(app_of(call)));
    return array_of(rows);
  });
  router.set_handler("create_tech_card", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto params, commands::Args(call).get<CreateTechCardParams>("params"));
    KYV_TRY(std::string card_id, create_tech_card(app_of(call), params));
    return Json(std::move(card_id));
  });
  router.set_handler("get_tech_card_content", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto card_id, args.get<std::string>("cardId"));
    KYV_TRY(auto prefer_draft, args.get<bool>("preferDraft"));
    KYV_TRY(std::string text, get_tech_card_content(app_of(call), card_id, prefer_draft));
    return Json(std::move(text));
  });
  router.set_handler("save_tech_card_draft", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto card_id, args.get<std::string>("cardId"));
    KYV_TRY(auto content, args.get<std::string>("content"));
    KYV_TRY_VOID(save_tech_card_draft(app_of(call), card_id, content));
    return Json(nullptr);
  });
}

}  // namespace kyv::tc
