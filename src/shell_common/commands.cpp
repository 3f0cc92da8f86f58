#include "shell_common/commands.h"

#include <fmt/format.h>

#include "commands/args.h"
#include "commands/router.h"
#include "shell_common/cancel_token_store.h"
#include "shell_common/request_hooks.h"
#include "shell_common/style_config.h"

namespace kyv::shell_common {

namespace {

// Cancels the request (when the registry holds it) and ends a turn paused on
// the user's choice. Never fails once its argument is read.
Result<Json> cancel_rag_request(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(auto request_id, args.get<std::string>("requestId"));
  auto store = call.states ? call.states->get<CancelTokenStore>() : nullptr;
  if (!store) return fail(fmt::format("state not managed for command `{}`: CancelTokenStore", call.command));
  store->cancel(request_id);
  request_hooks::cancel_pending_user_choice(call.shell, call.states, request_id);
  return Json(nullptr);
}

Result<Json> list_style_presets(commands::Call&) {
  Json out = Json::array();
  for (const auto& style : style_config::style_presets()) out.push_back(style_config::to_json(style));
  return out;
}

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("cancel_rag_request", cancel_rag_request);
  router.set_handler("list_style_presets", list_style_presets);
}

}  // namespace kyv::shell_common
