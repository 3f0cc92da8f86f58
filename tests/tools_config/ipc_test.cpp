// The catalogue's commands and route as the front end reaches them: through
// the loopback server's IPC transport, and GET /api/tools next to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/router.h"
#include "fake_plugin_tool.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"
#include "tools_config/commands.h"
#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

class CatalogueOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(router);
    register_routes(loopback.server());
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  http::Response send(std::string method, std::string path, std::string body = {},
                      bool with_token = true) {
    return loopback.send(std::move(method), path, std::move(body), with_token);
  }

  // The value of a successful invoke.
  Json invoke(const std::string& command, const std::string& payload) { return loopback.value(command, payload); }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(CatalogueOverLoopback, CommandsAnswerWithAnyPayload) {
  for (const char* payload : {"{}", "[1]"}) {
    const Json tools = invoke("get_tools_config", payload);
    ASSERT_EQ(tools.size(), 76u) << payload;
    EXPECT_EQ(tools.front()["id"], "Ka");
    EXPECT_EQ(tools.front().begin().key(), "id");  // declared key order
    const Json steps = invoke("get_plan_step_tools_list", payload);
    ASSERT_EQ(steps.size(), 69u) << payload;
    EXPECT_EQ(steps.back()["id"], "Px");
  }
}

TEST_F(CatalogueOverLoopback, ToolsRouteNeedsNoTokenAndSortsKeys) {
  testing::ScopedPluginTool plugin("wasm_plugin__a__t",
                                   {"wasm_plugin__a__t", "甲工具", "A", "plugin_wasm"});
  const http::Response response = send("GET", "/api/tools", {}, /*with_token=*/false);
  ASSERT_EQ(response.status, 200) << response.body;
  const Json rows = Json::parse(response.body);
  ASSERT_EQ(rows.size(), 77u);
  EXPECT_EQ(rows.back()["displayNameZh"], "甲工具");
  const std::vector<std::string> sorted_keys = {
      "actions",     "capabilityDomain", "capabilityId",     "category", "contexts",
      "default",     "description",      "displayNameZh",    "displaySummaryZh",
      "id",          "name",             "toolKind",         "umbrella"};
  for (const Json& row : rows) {
    std::vector<std::string> keys;
    for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, sorted_keys) << row["id"];
  }
  EXPECT_EQ(to_sorted(rows), to_sorted(invoke("get_tools_config", "{}")));

  // The IPC routes themselves still want the token.
  EXPECT_EQ(send("POST", "/ipc/invoke/get_tools_config", "{}", /*with_token=*/false).status, 401);
}

}  // namespace
}  // namespace kyv::tools_config
