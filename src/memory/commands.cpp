#include "memory/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "memory/context_pack.h"

namespace kyv::memory {

namespace {
constexpr uint32_t kDefaultAuditLimit = 10;
}  // namespace

void register_commands(kyv::commands::Router& router) {
  router.set_handler("memory_context_pack_audit_recent", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto limit, args.get<std::optional<uint32_t>>("limit"));
    const doc_store::AppHandle app{call.shell, call.states};
    KYV_TRY(auto records, context_pack::read_recent_context_pack_audit_records(app, limit.value_or(kDefaultAuditLimit)));
    Json out = Json::array();
    for (const auto& record : records) out.push_back(context_pack::to_json(record));
    return out;
  });
}

}  // namespace kyv::memory
