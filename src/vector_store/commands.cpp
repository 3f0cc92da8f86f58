#include "vector_store/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "vector_store/source_lifecycle.h"

namespace kyv::vector_store {

namespace {
using commands::Args;
using commands::Call;
namespace lsl = library_source_lifecycle;

doc_store::AppHandle handle_of(const Call& call) { return doc_store::AppHandle{call.shell, call.states}; }
}  // namespace

void register_commands(commands::Router& router) {
  router.set_handler("desk_library_source_cleanup_plan", [](Call& call) -> Result<Json> {
    KYV_TRY(auto plans, lsl::cleanup_plans(handle_of(call)));
    Json arr = Json::array();
    for (const auto& p : plans) arr.push_back(lsl::to_json(p));
    return arr;
  });
  router.set_handler("desk_library_source_cleanup_apply", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto alias, args.get<std::string>("aliasSourceId"));
    KYV_TRY(auto canonical, args.get<std::string>("canonicalSourceId"));
    KYV_TRY(auto digest, args.get<std::string>("planDigest"));
    KYV_TRY(auto result, lsl::desk_library_source_cleanup_apply(handle_of(call), alias, canonical, digest));
    return lsl::to_json(result);
  });
  router.set_handler("desk_library_source_remove", [](Call& call) -> Result<Json> {
    Args args(call);
    KYV_TRY(auto id, args.get<std::string>("sourceId"));
    KYV_TRY(auto result, lsl::desk_library_source_remove(handle_of(call), id));
    return lsl::to_json(result);
  });
}

}  // namespace kyv::vector_store
