#include "commands/args.h"
#include "commands/router.h"
#include "mcp_server_spec/mcp_server_spec.h"

namespace kyv::mcp_servers {

void register_commands(commands::Router& router) {
  // Touches nothing, so it takes its turn on the main executor.
  router.set_handler("validate_mcp_spec", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto spec, commands::Args(call).get<McpServerSpec>("spec"));
    KYV_TRY_VOID(spec.validate());
    return Json(nullptr);
  });
}

}  // namespace kyv::mcp_servers
