#include "ai_config/commands.h"

#include "ai_config/model_listing.h"
#include "ai_config/store.h"
#include "commands/args.h"
#include "doc_store/command_helpers.h"

namespace kyv::ai_config {
namespace {

using commands::Args;
using commands::Call;

using doc_store::command_helpers::handle_of;

Result<Json> paid_models(Call& call) {
  Args args(call);
  KYV_TRY(auto service_url, args.get<std::string>("serviceUrl"));
  KYV_TRY(auto token, args.get<std::string>("token"));
  KYV_TRY(auto response, query_paid_models(service_url, token));
  return decode::to_json(response);
}

}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("ai_config_get", [](Call& call) -> Result<Json> {
    KYV_TRY(auto config, ensure_ai_config_initialized(handle_of(call)));
    return masked_ai_config_json(config);
  });
  router.set_handler("ai_config_set", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto config, args.get<AiDefaults>("config"));
    AppHandle app = handle_of(call);
    // Masked keys stand for the stored ones; swap them in before the
    // document is checked, so what is stored is always a real key.
    KYV_TRY_VOID(restore_masked_api_keys(app, config));
    KYV_TRY(auto saved, ai_config_set(app, std::move(config)));
    return masked_ai_config_json(saved);
  });
  router.set_handler("ai_defaults_get", [](Call&) -> Result<Json> {
    return masked_ai_config_json(default_ai_config());
  });
  router.set_handler("ai_list_models", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto base_url, args.get<std::string>("baseUrl"));
    KYV_TRY(auto api_key, args.get<std::string>("apiKey"));
    KYV_TRY(auto key, resolve_masked_api_key(handle_of(call), base_url, api_key));
    KYV_TRY(auto ids, ai_list_models(base_url, key));
    return Json(ids);
  });
  router.set_handler("query_paid_models", paid_models);
  router.set_handler("ai_list_paid_models", paid_models);
}

}  // namespace kyv::ai_config
