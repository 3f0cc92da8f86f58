#include "memory/commands.h"

#include "commands/args.h"
#include "commands/router.h"
#include "doc_store/command_helpers.h"
#include "memory/context_pack.h"

namespace kyv::memory {

namespace {
constexpr uint32_t kDefaultAuditLimit = 10;
}  // namespace

void register_commands(kyv::commands::Router& router) {
  router.set_handler("memory_context_pack_audit_recent", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto limit, args.get<std::optional<uint32_t>>("limit"));
    return doc_store::command_helpers::list_answer(context_pack::read_recent_context_pack_audit_records(
        doc_store::command_helpers::handle_of(call), limit.value_or(kDefaultAuditLimit)));
  });
}

}  // namespace kyv::memory
