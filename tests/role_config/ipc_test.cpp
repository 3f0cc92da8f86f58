// The role commands as the front end reaches them, over the loopback IPC
// transport, on a fresh data directory.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/router.h"
#include "fixture.h"
#include "role_config/commands.h"
#include "support/loopback_ipc.h"

namespace kyv::role_config {
namespace {

class RoleCommands : public testing::RoleFilesTest {
 protected:
  void SetUp() override {
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  Json value(const std::string& command, const std::string& payload) { return loopback.value(command, payload); }
  // The rejection text of an invoke that should fail.
  std::string error(const std::string& command, const std::string& payload) {
    const Json answer = loopback.answer(command, payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).get<std::string>();
  }

  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(RoleCommands, CustomRolesSaveReadDelete) {
  EXPECT_EQ(value("get_custom_roles", "{}"), Json::array());
  EXPECT_EQ(dump_compact(value("save_custom_roles",
                               R"({"roles":[{"id":"assistant"},{"id":"writer"},{"id":"analyst","styleId":"nope",)"
                               R"("toolIdsRag":[" Ka ","Ka","","Zz"],"toolIdsPlanStep":["Vi"]}]})")),
            R"({"warnings":["禁止保存 id 为 assistant 的角色，已跳过","不能覆盖内置角色 'writer'，已跳过",)"
            R"("角色 'analyst' tool_ids_rag 中未知工具 id 'Zz'，已丢弃","角色 'analyst' tool_ids_plan_step 中未知工具 id 'Vi'，已丢弃"]})");
  EXPECT_EQ(dump_compact(value("get_custom_roles", "{}")),
            R"([{"id":"analyst","displayName":null,"avatar":null,"description":null,"capabilitiesSummary":null,)"
            R"("styleId":"default","skillId":null,"toolIdsRag":["Ka"],"toolIdsPlanStep":null,"externalSkillIds":null}])");
  EXPECT_EQ(error("save_custom_roles", R"({"roles":[{"displayName":"x"}]})"),
            "invalid args `roles` for command `save_custom_roles`: missing field `id`");
  EXPECT_EQ(error("save_custom_roles", R"({"roles":{"id":"x"}})").rfind("invalid args `roles`", 0), 0u);
  EXPECT_EQ(value("get_custom_roles", "{}").size(), 1u);  // nothing written by refused calls

  EXPECT_EQ(error("delete_custom_role", R"({"roleId":""})"), "role_id 不能为空");
  EXPECT_EQ(error("delete_custom_role", R"({"roleId":"governance"})"), "不能删除内置角色 'governance'");
  EXPECT_EQ(error("delete_custom_role", R"({"roleId":"ghost"})"), "自定义角色 'ghost' 不存在");
  EXPECT_EQ(dump_compact(value("delete_custom_role", R"({"roleId":" analyst "})")), R"({"warnings":[]})");
  EXPECT_EQ(value("get_custom_roles", "{}"), Json::array());
}

TEST_F(RoleCommands, OverridesWhitelistAndPolicies) {
  EXPECT_EQ(value("save_role_overrides",
                  R"({"overrides":{"assistant":{"displayName":"   "},"Writer":{"avatar":"W"},)"
                  R"("researcher":{"styleId":" detailed ","mcpServerIds":["a"," a",""]}}})"),
            nullptr);
  EXPECT_EQ(dump_compact(value("get_role_overrides", "{}")),
            R"({"researcher":{"displayName":null,"avatar":null,"description":null,"styleId":"detailed",)"
            R"("capabilitiesSummary":null,"mcpServerIds":["a","a"]}})");
  EXPECT_EQ(error("save_role_overrides", R"({"overrides":[]})").rfind("invalid args `overrides`", 0), 0u);

  const Json whitelist = value("get_role_tool_whitelist", "{}");
  EXPECT_EQ(whitelist.begin().key(), "ragToolIds");
  EXPECT_EQ(whitelist["ragToolIds"].size(), 68u);
  EXPECT_EQ(whitelist["planStepToolIds"].size(), 68u);
  EXPECT_EQ(whitelist["planStepToolIds"][1], "Pg");

  EXPECT_EQ(dump_compact(value("get_plugin_role_policies", "{}")), R"({"policies":{}})");
  EXPECT_EQ(dump_compact(value("save_plugin_role_policy", R"({"pluginId":"acme","roleId":"x","policy":{"enabled":false}})")),
            R"({"enabled":false,"chatEnabled":true,"planStepEnabled":false,"handoffEnabled":false,"reviewedAt":null})");
  write("plugins/roles.json", R"({"roles":[{"pluginId":"acme","pluginVersion":"1","stagingRel":"s",)"
                              R"("requiredConfigKeys":["k"],"role":{"id":"x"}}]})");
  const std::string before = read("plugins/role_policies.json");
  EXPECT_EQ(error("save_plugin_role_policy",
                  R"({"pluginId":"acme","roleId":"x","policy":{"enabled":false,"handoffEnabled":true}})"),
            "插件角色依赖的必填配置尚未完成，请先打开插件配置文件补齐。");
  EXPECT_EQ(read("plugins/role_policies.json"), before);
  EXPECT_EQ(dump_compact(value("get_plugin_role_policies", "{}")),
            R"({"policies":{"acme::x":{"enabled":false,"chatEnabled":true,"planStepEnabled":false,)"
            R"("handoffEnabled":false,"reviewedAt":null}}})");
}

TEST_F(RoleCommands, CorruptRolesFileReadsEmptyAndIsKeptOnSave) {
  write("roles.json", "[{\"id\":");
  EXPECT_EQ(value("get_custom_roles", "{}"), Json::array());
  EXPECT_EQ(dump_compact(value("save_custom_roles", R"({"roles":[{"id":"a"}]})")), R"({"warnings":[]})");
  int kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
    if (e.path().filename().string().starts_with("roles.json.corrupt-")) {
      ++kept;
      EXPECT_EQ(kyv::testing::read_file(e.path()), "[{\"id\":");
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(value("get_custom_roles", "{}").size(), 1u);
}

TEST_F(RoleCommands, ListAndInspect) {
  update_hooks([](Hooks& h) {
    h.get_published_skill_text = [](const auto&, std::string_view id) -> std::optional<std::string> {
      return "技能 " + std::string(id);
    };
  });
  const Json list = value("list_roles", "{}");
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(list[0]["id"], "assistant");
  EXPECT_EQ(list[5]["id"], "writer");

  auto tool_ids = [](const Json& report) {
    std::vector<std::string> ids;
    for (const auto& id : report["toolIds"]) ids.push_back(id.get<std::string>());
    return ids;
  };
  const Json writer = value("inspect_role_context", R"({"roleId":"writer","contextKind":" rag_chat "})");
  EXPECT_EQ(writer["systemSource"], "skill_id: rag/writer");
  EXPECT_EQ(writer["skillIds"], Json::array({"rag/writer"}));
  EXPECT_EQ(writer["fallbackUsed"], false);
  EXPECT_EQ(writer["warnings"], Json::array());
  const auto writer_tools = tool_ids(writer);
  EXPECT_EQ(writer_tools.size(), 30u);
  EXPECT_EQ(std::count(writer_tools.begin(), writer_tools.end(), "Fe"), 0);
  EXPECT_EQ(writer.begin().key(), "systemSource");

  const Json chat = value("inspect_role_context", R"({"roleId":"writer","contextKind":"chat","enableEditTool":null})");
  EXPECT_EQ(chat["warnings"], Json::array({"未知 context_kind 'chat'，按 rag_chat 处理"}));
  EXPECT_EQ(tool_ids(chat), writer_tools);

  const auto summarizer = tool_ids(value("inspect_role_context", R"({"roleId":"summarizer","contextKind":"plan_step"})"));
  EXPECT_EQ(summarizer, (std::vector<std::string>{"Fr", "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc",
                                                  "Hd", "Px"}));
  const Json ghost = value("inspect_role_context", R"({"roleId":"ghost","contextKind":"rag_chat"})");
  EXPECT_EQ(ghost["systemSource"], "skill_id: rag/chat-tool-assistant");
  EXPECT_EQ(ghost["toolIds"].size(), 48u);
  EXPECT_EQ(value("inspect_role_context", R"({"roleId":"governance","contextKind":"direct_chat"})")["toolIds"].size(), 25u);
  EXPECT_EQ(value("inspect_role_context", R"({"roleId":"writer","contextKind":"rag_chat","enableEditTool":true})")["toolIds"].size(),
            31u);
  EXPECT_EQ(error("inspect_role_context", R"({"roleId":"writer"})").rfind("invalid args `contextKind`", 0), 0u);
}

}  // namespace
}  // namespace kyv::role_config
