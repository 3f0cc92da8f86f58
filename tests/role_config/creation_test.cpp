// Free ids and display names, creating a role with its skill (command and
// HTTP route), and the role routes of the local HTTP API.
#include <gtest/gtest.h>

#include <set>

#include "commands/router.h"
#include "fixture.h"
#include "http_api/http_api.h"
#include "role_config/builtin_roles.h"
#include "role_config/commands.h"
#include "role_config/create_role.h"
#include "role_config/custom_roles.h"
#include "role_config/free_names.h"
#include "role_config/http_routes.h"
#include "role_config/lookup.h"
#include "support/loopback_ipc.h"

namespace kyv::role_config {
namespace {

const std::set<std::string> kBuiltinIds(BUILTIN_ROLE_IDS.begin(), BUILTIN_ROLE_IDS.end());

TEST(FreeNames, RoleIds) {
  struct Case {
    const char* requested;
    const char* id;
  };
  const Case cases[] = {{"My Agent", "my_agent"}, {"研究助手", "custom_agent"}, {"a..b", "a_b"},  {"x - y", "x_-_y"},
                        {"report_", "report"},    {"writer", "writer_2"},     {" .a", "a"},    {"Ünïcode", "ncode"},
                        {"__x", "__x"},           {"a\u3000b", "a_b"}};
  for (const Case& c : cases) EXPECT_EQ(resolve_unique_role_id(c.requested, kBuiltinIds), c.id) << c.requested;
  auto occupied = kBuiltinIds;
  occupied.insert({"custom_agent", "custom_agent_2"});
  EXPECT_EQ(resolve_unique_role_id("", occupied), "custom_agent_3");
  for (int n = 3; n <= 999; ++n) occupied.insert("custom_agent_" + std::to_string(n));
  EXPECT_EQ(resolve_unique_role_id("", occupied, [] { return int64_t{1700000000}; }), "agent_1700000000");
}

TEST(FreeNames, DisplayNames) {
  EXPECT_EQ(resolve_unique_display_name("  Analyst ", {}), "Analyst");
  EXPECT_EQ(resolve_unique_display_name("  Analyst ", {"analyst"}), "Analyst（2）");
  EXPECT_EQ(resolve_unique_display_name("Analyst", {"analyst", "analyst（2）"}), "Analyst（3）");
  EXPECT_EQ(resolve_unique_display_name(" \t", {"analyst"}), "");
  std::set<std::string> all = {"x"};
  for (int n = 2; n <= 99; ++n) all.insert("x（" + std::to_string(n) + "）");
  EXPECT_EQ(resolve_unique_display_name("X", all, [] { return int64_t{-5}; }), "X（0）");
}

class Creation : public testing::RoleFilesTest {
 protected:
  Creation() {
    update_hooks([this](Hooks& h) {
      h.create_skill_for_role = [this](const auto&, std::string_view id, std::string_view title) -> Result<std::string> {
        const std::string skill = "custom/" + std::string(id);
        if (!skills.insert(skill).second) return fail("该角色对应的 skill 已存在");
        texts[skill] = "# " + std::string(title) + "\n\n（自定义角色 skill，可在此编辑说明与行为规范。）";
        return skill;
      };
      h.remove_custom_skill_for_role = [this](const auto&, std::string_view id) -> Result<bool> {
        texts.erase("custom/" + std::string(id));
        return skills.erase("custom/" + std::string(id)) > 0;
      };
    });
  }
  ~Creation() override { set_custom_roles_write_failure_for_tests(""); }

  CreateCustomRoleWithSkillParams params(const char* json) {
    return *decode::decode<CreateCustomRoleWithSkillParams>(Json::parse(json));
  }

  std::set<std::string> skills;
  std::map<std::string, std::string> texts;
};

TEST_F(Creation, IdChecksAndTheStoredEntry) {
  write("roles.json", R"([{"id":"first","unknown":1},{"id":"second","styleId":"concise"}])");
  write("plugins/roles.json",
        R"({"roles":[{"pluginId":"p","pluginVersion":"1","stagingRel":"s","role":{"id":"plugged"}}]})");
  for (const char* bad : {"Bad", "a b", "ａ", "é"}) {
    EXPECT_EQ(create_custom_role_with_skill(app, params((std::string(R"({"roleId":")") + bad + R"(","title":"t"})").c_str())).error(),
              "role_id 仅允许小写字母、数字、下划线、连字符 [a-z0-9_-]+")
        << bad;
  }
  EXPECT_EQ(create_custom_role_with_skill(app, params(R"({"roleId":"  ","title":"t"})")).error(), "role_id 不能为空");
  for (const char* taken : {"writer", "assistant", "second", "plugged"}) {
    EXPECT_EQ(create_custom_role_with_skill(app, params((std::string(R"({"roleId":")") + taken + R"(","title":"t"})").c_str())).error(),
              "role_id '" + std::string(taken) + "' 与已有角色冲突");
  }
  EXPECT_TRUE(skills.empty());

  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(create_custom_role_with_skill(
      app, params(R"({"roleId":" reviewer_2 ","title":"审稿","displayName":"  ","description":" d ","styleId":"nope",)"
                  R"("toolIdsRag":["Ka"," Ka ","Vi","Zz"],"toolIdsPlanStep":["Ka"," Ka ","Vi","Zz","wasm_plugin__x"],)"
                  R"("externalSkillIds":[],"mcpServerIds":[" m "]})")));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[role_config] create_custom_role_with_skill warnings: [\"角色 'reviewer_2' tool_ids_rag 中未知工具 id 'Zz'，已丢弃\", "
            "\"角色 'reviewer_2' tool_ids_plan_step 中未知工具 id 'Vi'，已丢弃\", \"角色 'reviewer_2' tool_ids_plan_step 中未知工具 id 'Zz'，已丢弃\"]\n");
  const auto roles = load_custom_roles_file(app);
  ASSERT_EQ(roles.size(), 3u);
  EXPECT_EQ(roles[0].id, "first");
  EXPECT_EQ(roles[1].style_id, "concise");
  EXPECT_EQ(dump_compact(role_def_file_json(roles[2])),
            R"({"id":"reviewer_2","displayName":null,"avatar":null,"description":"d","capabilitiesSummary":null,)"
            R"("styleId":"default","skillId":"custom/reviewer_2","toolIdsRag":["Ka","Vi"],)"
            R"("toolIdsPlanStep":["Ka","wasm_plugin__x"],"externalSkillIds":null,"mcpServerIds":[" m "]})");
  EXPECT_EQ(texts["custom/reviewer_2"], "# 审稿\n\n（自定义角色 skill，可在此编辑说明与行为规范。）");

  ASSERT_TRUE(create_custom_role_with_skill(app, params(R"({"roleId":"-","title":"","toolIdsRag":[]})")));
  EXPECT_EQ(texts["custom/-"].rfind("# \n\n", 0), 0u);
  EXPECT_FALSE(load_custom_roles_file(app).back().tool_ids_rag);
  EXPECT_FALSE(list_roles_inner(app).back().supports_rag_role);
}

TEST_F(Creation, AFailedWriteLeavesNoSkillAndTheRetrySucceeds) {
  set_custom_roles_write_failure_for_tests("failed to write roles.json: disk full");
  EXPECT_EQ(create_custom_role_with_skill(app, params(R"({"roleId":"y","title":"Y"})")).error(),
            "failed to write roles.json: disk full");
  EXPECT_TRUE(skills.empty());
  set_custom_roles_write_failure_for_tests("");
  ASSERT_TRUE(create_custom_role_with_skill(app, params(R"({"roleId":"y","title":"Y"})")));
  EXPECT_EQ(skills, std::set<std::string>{"custom/y"});
  // A skill that already exists is the skill store's refusal, unchanged.
  skills.insert("custom/z");
  EXPECT_EQ(create_custom_role_with_skill(app, params(R"({"roleId":"z","title":"Z"})")).error(), "该角色对应的 skill 已存在");
}

TEST_F(Creation, WithoutTheSkillsModuleCreationIsRefused) {
  update_hooks([](Hooks& h) { h = Hooks{}; });
  EXPECT_EQ(create_custom_role_with_skill(app, params(R"({"roleId":"x","title":"X"})")).error(),
            "prompt skills are not available in this build");
  EXPECT_FALSE(exists("roles.json"));
}

class RoleRoutes : public Creation {
 protected:
  void SetUp() override {
    register_commands(router);
    register_routes(loopback.server(), app);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  http::Response post(std::string body, std::optional<std::string> token, std::string type = "application/json") {
    http::Headers headers;
    if (token) headers.emplace_back("authorization", "Bearer " + *token);
    headers.emplace_back("content-type", type);
    return kyv::testing::send_local(loopback.port(), "POST", "/api/roles", std::move(headers), std::move(body));
  }
  http::Response get(const std::string& path) { return loopback.send("GET", path, {}, false); }

  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(RoleRoutes, CommandCreatesAndRefuses) {
  EXPECT_EQ(loopback.value("create_custom_role_with_skill", R"({"params":{"roleId":" reviewer_2 ","title":"审稿"}})"),
            nullptr);
  EXPECT_EQ(list_roles_inner(app).back().id, "reviewer_2");
  auto error = [&](const std::string& payload) {
    return loopback.answer("create_custom_role_with_skill", payload).value("error", Json("")).get<std::string>();
  };
  EXPECT_EQ(error(R"({"params":{"roleId":"reviewer_2","title":"审稿"}})"), "role_id 'reviewer_2' 与已有角色冲突");
  EXPECT_EQ(error(R"({"params":{"roleId":"writer","title":"w"}})"), "role_id 'writer' 与已有角色冲突");
  EXPECT_EQ(error(R"({"params":{"roleId":"Bad","title":"w"}})"), "role_id 仅允许小写字母、数字、下划线、连字符 [a-z0-9_-]+");
  EXPECT_EQ(error(R"({"params":{"roleId":"x"}})"),
            "invalid args `params` for command `create_custom_role_with_skill`: missing field `title`");
  EXPECT_EQ(loopback.value("create_custom_role_with_skill",
                           R"({"params":["arr","A",null,null,null,null,null,null,null,null]})"),
            nullptr);
}

TEST_F(RoleRoutes, HttpRoutes) {
  const auto roles = get("/api/roles");
  ASSERT_EQ(roles.status, 200);
  const Json list = Json::parse(roles.body);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(dump_compact(list[1]),
            R"({"builtin":true,"capabilitiesSummary":"查询已安装的 Skill/MCP/CLI，理解你的需求并生成配置提案；确认后创建可在设置查看的智能体。",)"
            R"("description":"帮你在聊天里创建新的自定义智能体","displayName":"智能体创建助手","id":"agent_builder","sourceKind":"builtin"})");
  const Json whitelist = Json::parse(get("/api/tools/whitelist").body);
  EXPECT_EQ(whitelist.begin().key(), "planStepToolIds");
  EXPECT_EQ(whitelist["ragToolIds"].size(), 68u);

  const std::string token = *http_api::host_http_bearer_token();
  for (auto unauthorized : {post(R"({"roleId":"x","title":"X"})", std::nullopt),
                            post(R"({"roleId":"x","title":"X"})", "wrong"),
                            post(R"({"roleId":"x","title":"X"})", token.substr(1))}) {
    EXPECT_EQ(unauthorized.status, 401);
    EXPECT_EQ(unauthorized.body, R"({"error":{"code":"UNAUTHORIZED_DEVICE","message":"invalid Host API token"}})");
  }
  EXPECT_FALSE(exists("roles.json"));

  auto r = post(R"({"roleId":"x","title":"X"})", token, "text/plain");
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
  r = post("{", token);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body.rfind("Failed to parse the request body as JSON: ", 0), 0u);
  r = post(R"({"roleId":"x"})", token);
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, "Failed to deserialize the JSON body into the target type: missing field `title`");
  r = post(R"({"title":"x"})", token);
  EXPECT_EQ(r.body, "Failed to deserialize the JSON body into the target type: missing field `roleId`");
  r = post(R"({"roleId":"x","roleId":"y","title":"x"})", token);
  EXPECT_EQ(r.body, "Failed to deserialize the JSON body into the target type: duplicate field `roleId`");
  EXPECT_TRUE(skills.empty());

  r = post(R"({"roleId":"x","title":"X","extra":1})", token, "Application/JSON; charset=utf-8");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true})");
  r = post(R"({"roleId":"x","title":"X"})", token);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, R"({"ok":false,"error":"role_id 'x' 与已有角色冲突"})");

  r = get("/api/roles/x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"avatar":null,"capabilitiesSummary":null,"description":null,"displayName":null,)"
                    R"("externalSkillIds":null,"id":"x","skillId":"custom/x","styleId":"default","toolIdsPlanStep":null,"toolIdsRag":null})");
  r = get("/api/roles/writer");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"role not found"})");
  write("roles.json", "[oops");
  r = get("/api/roles/x");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(Json::parse(r.body).begin().key(), "error");
}

}  // namespace
}  // namespace kyv::role_config
