#include "commands/args.h"
#include "commands/router.h"
#include "core/utf8.h"
#include "mcp_auth/mcp_auth.h"

namespace kyv::mcp_auth {

void register_commands(commands::Router& router) {
  // Asynchronous in the command table: every store call may wait on the bus.
  router.set_handler("set_mcp_server_secret", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto id, args.get<std::string>("id"));
    KYV_TRY(auto value, args.get<std::string>("value"));
    if (utf8::trim(value).empty()) return fail("MCP 认证 token 不能为空");
    KYV_TRY_VOID(set_mcp_server_secret_impl(call.shell, id, value));
    return Json(nullptr);
  });
  router.set_handler("get_mcp_server_secret_status", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto id, commands::Args(call).get<std::string>("id"));
    // The secret itself never reaches the front end; a failed read is "not set".
    auto secret = get_mcp_server_secret(call.shell, id);
    return Json(secret && secret->has_value());
  });
  router.set_handler("clear_mcp_server_secret", [](commands::Call& call) -> Result<Json> {
    KYV_TRY(auto id, commands::Args(call).get<std::string>("id"));
    KYV_TRY_VOID(clear_mcp_server_secret_impl(call.shell, id));
    return Json(nullptr);
  });
}

}  // namespace kyv::mcp_auth
