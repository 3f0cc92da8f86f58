// Lookup and listing, eligibility, tool resolution, the role system text and
// the plan-roles table, over role files written by the tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "doc_store/settings.h"
#include "fixture.h"
#include "prompt/hooks.h"
#include "prompt/sections.h"
#include "rag_turn/install.h"
#include "rag_turn/turn_hooks.h"
#include "role_config/eligibility.h"
#include "role_config/install.h"
#include "role_config/lookup.h"
#include "role_config/system_text.h"
#include "role_config/tool_resolution.h"
#include "tools_config/runnable.h"

namespace kyv::role_config {
namespace {

std::vector<std::string> names(const ToolDefinitions& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.function.name);
  return out;
}

bool has(const std::vector<std::string>& list, std::string_view id) {
  return std::find(list.begin(), list.end(), id) != list.end();
}

std::string plugin_record(const std::string& plugin, const std::string& role_json,
                          const std::string& required = "[]") {
  return R"({"pluginId":")" + plugin + R"(","pluginVersion":"1.0","stagingRel":"s","requiredConfigKeys":)" + required +
         R"(,"role":)" + role_json + "}";
}

class RoleRuntime : public testing::RoleFilesTest {
 protected:
  RoleRuntime() { env.set("KYVEDITOR_APP_DATA_DIR", env.app_data().string()); }
  void plugin_roles(const std::vector<std::string>& records) {
    std::string joined;
    for (const auto& r : records) joined += (joined.empty() ? "" : ",") + r;
    write("plugins/roles.json", R"({"roles":[)" + joined + "]}");
  }
  void init_db() {
    std::filesystem::create_directories(env.app_data());
    auto file = doc_store::doc_db_file_path(app);
    ASSERT_TRUE(file);
    ASSERT_TRUE(doc_store::init_sqlite(*file));
  }
  const RoleListEntry* find(const std::vector<RoleListEntry>& list, std::string_view id) {
    for (const auto& e : list)
      if (e.id == id) return &e;
    return nullptr;
  }
};

TEST_F(RoleRuntime, BuiltinListFirstRowAndFlags) {
  const auto list = list_roles_inner(app);
  ASSERT_EQ(list.size(), 6u);
  EXPECT_EQ(dump_compact(decode::to_json(list[0])),
            R"({"id":"assistant","displayName":"助手","avatar":"🤖","description":"负责理解用户需求、选择路径并调度合适角色",)"
            R"("capabilitiesSummary":"默认总控：可直接回答，或用知识库与联网检索；在设置中开启文件工具时可列出并只读工作区文件。)"
            R"(简单网页搜索不必再委托。深检索、多轮读文件与证据比对、长程调研可交给研究员或计划；知识治理、文件夹查询管理与长文改写交给对应角色。",)"
            R"("styleId":"default","builtin":true,"editable":false,"supportsRagRole":true,"supportsPlanStep":true,)"
            R"("supportsHandoff":true,"isAssistantSpecial":true,"sourceKind":"builtin","sourcePluginId":null,)"
            R"("sourcePluginVersion":null,"rolePolicy":null,"requiredConfigKeys":[],"specializationWarnings":[]})");
  const std::string flags[] = {"1111", "1000", "0110", "0110", "0110", "0110"};  // rag, plan, handoff, special
  for (size_t i = 0; i < list.size(); ++i) {
    const auto& e = list[i];
    const std::string got = {char('0' + e.supports_rag_role), char('0' + e.supports_plan_step),
                             char('0' + e.supports_handoff), char('0' + e.is_assistant_special)};
    EXPECT_EQ(got, flags[i]) << e.id;
  }
}

TEST_F(RoleRuntime, LookupOrderShadowingPoliciesAndWarnings) {
  write("roles.json", R"([{"id":"dup","displayName":"custom"},{"id":"c","styleId":"nope","toolIdsRag":[]}])");
  write("role_overrides.json", R"({"assistant":{"displayName":"总管"}})");
  const std::string rag20 = R"(["Ka","Kr","Kc","Kt","Kd","Km","Ts","Tr","Hl","Hc","Hd","Ws","Wv","Wo","Wb","Wa","Wx","Wi","Wc","Io"])";
  plugin_roles({plugin_record("p", R"({"id":"dup","displayName":"plugin"})"),
                plugin_record("p", R"({"id":"off","toolIdsRag":["Ka"]})"),
                plugin_record("p", R"({"id":"broad","description":"Does EVERYTHING","toolIdsRag":["Ka"]})"),
                plugin_record("p", R"({"id":"quan","capabilitiesSummary":"全能助手"})"),
                plugin_record("p", R"({"id":"n24","toolIdsRag":)" + rag20 + R"(,"toolIdsPlanStep":["Ka","Kr","Kc","Kt"]})"),
                plugin_record("p", R"({"id":"n25","toolIdsRag":)" + rag20 + R"(,"toolIdsPlanStep":["Ka","Kr","Kc","Kt","Km"]})"),
                plugin_record("p", R"({"id":"hi","toolIdsRag":["Fw"],"toolIdsPlanStep":["D"]})"),
                plugin_record("p", R"({"id":"lo","toolIdsRag":["Fw"],"toolIdsPlanStep":["Ka"]})", R"(["k"])")});
  write("plugins/role_policies.json", R"({"policies":{"p::off":{"enabled":false},"p::hi":{"planStepEnabled":true}}})");

  EXPECT_EQ(get_role_def(app, "dup")->display_name, "custom");
  EXPECT_EQ(get_role_def(app, "off")->source_plugin_id, "p");  // found whatever its policy
  EXPECT_EQ(get_role_def(app, "c")->style_id, "default");
  for (const char* unknown : {"ghost", "", " researcher"}) {
    const auto role = get_role_def(app, unknown);
    ASSERT_TRUE(role);
    EXPECT_EQ(role->id, "assistant") << unknown;
    EXPECT_EQ(role->display_name, "总管");
  }

  const auto list = list_roles_inner(app);
  std::vector<std::string> order;
  for (const auto& e : list) order.push_back(e.id + ":" + e.source_kind);
  EXPECT_EQ(order, (std::vector<std::string>{"assistant:builtin", "agent_builder:builtin", "researcher:builtin",
                                             "governance:builtin", "summarizer:builtin", "writer:builtin", "dup:custom",
                                             "c:custom", "broad:plugin", "quan:plugin", "n24:plugin", "n25:plugin",
                                             "hi:plugin", "lo:plugin"}));
  EXPECT_TRUE(find(list, "c")->supports_rag_role);  // present and empty counts
  EXPECT_FALSE(find(list, "c")->supports_plan_step);
  const RoleListEntry* broad = find(list, "broad");
  EXPECT_EQ(dump_compact(decode::to_json(*broad->role_policy)),
            R"({"enabled":true,"chatEnabled":true,"planStepEnabled":false,"handoffEnabled":false,"reviewedAt":null})");
  EXPECT_TRUE(broad->supports_rag_role);
  EXPECT_FALSE(broad->supports_plan_step || broad->supports_handoff);
  EXPECT_EQ(broad->specialization_warnings, std::vector<std::string>{"角色描述过于宽泛，建议收窄到明确专业领域"});
  EXPECT_EQ(find(list, "quan")->specialization_warnings, broad->specialization_warnings);
  EXPECT_FALSE(find(list, "quan")->supports_rag_role);
  EXPECT_TRUE(find(list, "n24")->specialization_warnings.empty());
  EXPECT_EQ(find(list, "n25")->specialization_warnings,
            std::vector<std::string>{"绑定工具数量较多，建议按专业任务拆分为更窄角色"});
  EXPECT_EQ(find(list, "hi")->specialization_warnings,
            std::vector<std::string>{"包含写入、计划或转交类高影响工具，开启调度前请审阅边界"});
  EXPECT_TRUE(find(list, "hi")->supports_plan_step);
  EXPECT_FALSE(find(list, "hi")->supports_handoff);
  EXPECT_TRUE(find(list, "lo")->specialization_warnings.empty());
  EXPECT_FALSE(decode::to_json(*broad).contains("mcpServerIds"));
}

TEST_F(RoleRuntime, PromptSlotAnswersTheWholeRecord) {
  install_hooks();
  plugin_roles({plugin_record("p", R"({"id":"planner","description":"d","capabilitiesSummary":"s",)"
                                   R"("toolIdsPlanStep":["Pf","Ka"],"mcpServerIds":["m"]})",
                              R"(["a.b"])")});
  const auto role = prompt::get_role_def(app, "planner");
  ASSERT_TRUE(role);
  EXPECT_EQ(role->style_id, "default");
  EXPECT_EQ(role->description, "d");
  EXPECT_EQ(role->capabilities_summary, "s");
  EXPECT_EQ(role->tool_ids_plan_step, (std::vector<std::string>{"Pf", "Ka"}));
  EXPECT_FALSE(role->tool_ids_rag);
  EXPECT_EQ(role->mcp_server_ids, std::vector<std::string>{"m"});
  EXPECT_EQ(role->required_config_keys, std::vector<std::string>{"a.b"});
  EXPECT_EQ(role->source_plugin_version, "1.0");
  ASSERT_TRUE(role->orchestration_contract);
  EXPECT_EQ(role->orchestration_contract->execution_mode, prompt::RoleExecutionMode::ChildPlan);
  EXPECT_FALSE(role->builtin);
  EXPECT_TRUE(prompt::get_role_def(app, "writer")->builtin);
  prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
}

TEST_F(RoleRuntime, PromptBuildersSeeTheRoles) {
  init_db();
  install_hooks();
  const auto writer = system_prompt_builder::build_runtime_prompt_preview(app, "writer");
  EXPECT_NE(writer.full_system.find("【当前角色】\n名称：写作者（ID：writer）\n简介：提纲→分章多轮起草，可计划分步或先由提炼者整理再写\n擅长："),
            std::string::npos);
  const auto assistant = system_prompt_builder::build_runtime_prompt_preview(app, "assistant");
  EXPECT_NE(assistant.full_system.find("【可分配角色】\n计划步骤 `role` 与委派 `D.role` 均只能使用下表 **id**；名称仅供阅读，勿当作 `role`。\n\n"
                                       "- **id**=assistant [plan/D]，助手：默认总控："),
            std::string::npos);
  // The turn fills its role slots from the roles (the roles never reach up to the turn).
  vector_store::install_turn_hooks();
  EXPECT_TRUE(vector_store::turn_hooks::slots().role_supports_explicit_collaboration(app, "agent_builder"));
  EXPECT_FALSE(vector_store::turn_hooks::slots().role_supports_explicit_collaboration(app, "ghost"));
  write("role_overrides.json", R"({"writer":{"mcpServerIds":["hub"]}})");
  update_hooks([](Hooks& h) {
    h.append_usage_guidance_after_system = [](std::string_view system, const std::vector<std::string>& ids) {
      return std::string(system) + "+" + ids.front();
    };
  });
  EXPECT_EQ(vector_store::turn_hooks::slots().append_mcp_usage_guidance_to_system(app, "writer", "sys"), "sys+hub");
  const auto given = tools_config::get_rag_tools_by_ids(std::vector<std::string>{"Ka"});
  EXPECT_EQ(vector_store::turn_hooks::slots().inject_mcp_tools_for_role(given, app, "writer"), given);
  prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
  vector_store::turn_hooks::set_slots({});
}

TEST_F(RoleRuntime, CustomRolesJoinTheAssignableListsOnlyWhenAllowed) {
  init_db();
  write("roles.json", R"([{"id":"mine","toolIdsRag":["Ka"],"toolIdsPlanStep":["Ka"]},{"id":"chat_only","toolIdsRag":["Ka"]}])");
  plugin_roles({plugin_record("p", R"({"id":"hand","toolIdsRag":["Ka"],"toolIdsPlanStep":["Ka"]})"),
                plugin_record("p", R"({"id":"nopolicy","toolIdsRag":["Ka"],"toolIdsPlanStep":["Ka"]})"),
                plugin_record("p", R"({"id":"needs","toolIdsPlanStep":["Ka"]})", R"(["k"])")});
  write("plugins/role_policies.json",
        R"({"policies":{"p::hand":{"handoffEnabled":true},"p::needs":{"handoffEnabled":true,"planStepEnabled":true}}})");
  const std::vector<std::string> fixed = {"assistant", "governance", "researcher", "summarizer", "writer"};
  auto with = [&](std::vector<std::string> extra) {
    auto v = fixed;
    v.insert(v.end(), extra.begin(), extra.end());
    return v;
  };
  EXPECT_FALSE(allow_custom_role_in_plan_step(app));
  EXPECT_EQ(plan_step_assignable_role_ids(app), with({"needs"}));
  EXPECT_EQ(handoff_assignable_role_ids(app), with({"hand", "needs"}));

  struct Case {
    std::optional<std::string> first, second;
    bool allowed;
  };
  const Case cases[] = {{"true", std::nullopt, true},   {"True", std::nullopt, false}, {" true", std::nullopt, false},
                        {"false", "true", false},       {std::nullopt, "true", true},  {std::nullopt, "yes", false}};
  for (const Case& c : cases) {
    init_db();
    for (const char* key : {"p.allow_custom_role_in_step", "planning.allow_custom_role_in_step"}) {
      auto conn = doc_store::db_conn(app);
      ASSERT_TRUE(conn);
      ASSERT_TRUE(conn->execute("DELETE FROM ai_config WHERE key = ?1", std::string(key)));
    }
    if (c.first) ASSERT_TRUE(doc_store::config_set(app, "p.allow_custom_role_in_step", *c.first));
    if (c.second) ASSERT_TRUE(doc_store::config_set(app, "planning.allow_custom_role_in_step", *c.second));
    EXPECT_EQ(allow_custom_role_in_plan_step(app), c.allowed) << c.first.value_or("-") << c.second.value_or("-");
    EXPECT_EQ(has(plan_step_assignable_role_ids(app), "mine"), c.allowed);
    EXPECT_EQ(role_supports_handoff(app, "mine"), c.allowed);
    EXPECT_TRUE(role_supports_explicit_collaboration(app, "mine"));
    EXPECT_TRUE(role_supports_explicit_collaboration(app, "chat_only"));
  }

  EXPECT_TRUE(role_supports_handoff(app, "hand"));
  EXPECT_FALSE(role_supports_handoff(app, "needs"));  // required configuration missing
  EXPECT_FALSE(role_supports_explicit_collaboration(app, "needs"));
  EXPECT_TRUE(role_supports_explicit_collaboration(app, "nopolicy"));
  EXPECT_FALSE(has(handoff_assignable_role_ids(app), "nopolicy"));
  EXPECT_FALSE(role_supports_handoff(app, "agent_builder"));
  EXPECT_TRUE(role_supports_explicit_collaboration(app, "agent_builder"));
  EXPECT_TRUE(role_supports_handoff(app, "assistant"));
  EXPECT_FALSE(role_supports_handoff(app, "Writer"));
  EXPECT_FALSE(role_supports_explicit_collaboration(app, "ghost"));

  for (const char* id : {"assistant", "mine", "hand"}) EXPECT_TRUE(should_run_post_chat_profile_review(app, id)) << id;
  EXPECT_TRUE(should_run_post_chat_profile_review(app, std::nullopt));
  for (const char* id : {"agent_builder", "researcher", "governance", "summarizer", "writer", "ghost"}) {
    EXPECT_FALSE(should_run_post_chat_profile_review(app, id)) << id;
  }
}

TEST_F(RoleRuntime, RagToolsByRoleAndSwitches) {
  update_hooks([](Hooks& h) {
    h.get_agent_builder_exclusive_tools = [] {
      ToolDefinitions out;
      for (const char* n : {"Ag_preview", "Ag_inspectMcp", "Ag_propose"}) out.push_back(ai_client::make_tool(n, "", {}));
      return out;
    };
  });
  write("roles.json", R"([{"id":"files","toolIdsRag":["Pf","Ka","Fm","Fd","Fe","Fl","Fr","Fw","Fk"]},)"
                      R"({"id":"none","toolIdsRag":[]},{"id":"absent"},{"id":"junk","toolIdsRag":["Zz"," "]}])");
  EXPECT_EQ(names(resolve_rag_role_tools(app, "files", false, false)), (std::vector<std::string>{"Pf", "Ka"}));
  EXPECT_EQ(names(resolve_rag_role_tools(app, "files", true, true)),
            (std::vector<std::string>{"Pf", "Ka", "Fe", "Fl", "Fr", "Fw", "Fk"}));
  const auto pf = resolve_rag_role_tools(app, "files", false, false)[0];
  EXPECT_EQ(pf.function.description.rfind("Form plan. steps=plan DSL string", 0), 0u);
  EXPECT_TRUE(resolve_rag_role_tools(app, "none", true, true).empty());
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(resolve_rag_role_tools(app, "absent", true, true).empty());
  EXPECT_TRUE(resolve_rag_role_tools(app, "junk", true, true).empty());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[role_config] warning: 自定义角色 'absent' 未配置 tool_ids_rag，返回空工具集\n"), std::string::npos);
  EXPECT_NE(err.find("[role_config] warning: 自定义角色 'junk' 未配置 tool_ids_rag，返回空工具集\n"), std::string::npos);

  const auto governance = names(resolve_rag_role_tools(app, "governance", false, false));
  EXPECT_EQ(governance.size(), 25u);
  EXPECT_TRUE(has(governance, "Fm") && has(governance, "Fd") && has(governance, "Fk"));
  const auto builder = names(resolve_rag_role_tools(app, "agent_builder", true, true));
  EXPECT_EQ(builder, (std::vector<std::string>{"Io", "Ag_preview", "Ag_inspectMcp", "Ag_propose"}));
  const auto ghost = names(resolve_rag_role_tools(app, "ghost", false, true));
  EXPECT_EQ(ghost, names(resolve_rag_role_tools(app, std::nullopt, false, true)));
  EXPECT_EQ(ghost.size(), 48u);
  EXPECT_FALSE(has(ghost, "Ag_preview"));
}

TEST_F(RoleRuntime, PlanStepToolsLeaveOutPxWhenItCannotRun) {
  namespace ctx = tools_config::role_tools_context;
  write("roles.json", R"([{"id":"empty","toolIdsPlanStep":[]},{"id":"img","toolIdsPlanStep":["Ka","Im","Tk"]}])");
  tools_config::install_runnable_tool_check([](std::string_view name) { return name != "Px"; });
  const auto empty = names(resolve_role_tools(app, "empty", ctx::PlanStep{}));
  const auto img = names(resolve_role_tools(app, "img", ctx::PlanStep{}));
  tools_config::install_runnable_tool_check({});
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(img, (std::vector<std::string>{"Ka", "Im", "Tk"}));
}

TEST_F(RoleRuntime, ToolsByContext) {
  namespace ctx = tools_config::role_tools_context;
  write("roles.json", R"([{"id":"empty","toolIdsPlanStep":[]},{"id":"img","toolIdsPlanStep":["Ka","Im","Tk"]},)"
                      R"({"id":"noplan","toolIdsRag":["Ka"]}])");
  EXPECT_EQ(names(resolve_role_tools(app, "empty", ctx::PlanStep{})), std::vector<std::string>{"Px"});
  EXPECT_EQ(names(resolve_role_tools(app, "img", ctx::PlanStep{})), (std::vector<std::string>{"Ka", "Im", "Tk", "Px"}));
  const auto summarizer = names(resolve_role_tools(app, "summarizer", ctx::PlanStep{}));
  EXPECT_EQ(summarizer.size(), 13u);
  EXPECT_EQ(summarizer.back(), "Px");
  const auto researcher = names(resolve_role_tools(app, std::nullopt, ctx::PlanStep{}));
  EXPECT_EQ(researcher, names(resolve_role_tools(app, "researcher", ctx::PlanStep{})));
  EXPECT_EQ(names(resolve_role_tools(app, "noplan", ctx::PlanStep{})).size(), 28u);  // default set + Px
  const auto assistant = names(resolve_role_tools(app, "assistant", ctx::PlanStep{}));
  EXPECT_TRUE(has(assistant, "Io") && has(assistant, "Im") && has(assistant, "Iv") && has(assistant, "If"));
  const auto governance_plan = names(resolve_role_tools(app, "governance", ctx::PlanStep{}));
  EXPECT_EQ(governance_plan.size(), 26u);

  EXPECT_EQ(names(resolve_role_tools(app, "governance", ctx::DirectChat{false, false})).size(), 25u);
  EXPECT_EQ(names(resolve_role_tools(app, "governance", ctx::GovernanceEntry{})).size(), 25u);
  const auto direct = names(resolve_role_tools(app, std::nullopt, ctx::DirectChat{}));
  EXPECT_EQ(direct, names(resolve_rag_role_tools(app, "researcher", true, true)));
  const auto rag = names(resolve_role_tools(app, std::nullopt, ctx::RagChat{}));
  EXPECT_EQ(rag.size(), 48u);
  // Compression strips argument descriptions in every context.
  const auto compressed = resolve_role_tools(app, "writer", ctx::RagChat{});
  EXPECT_EQ(compressed[0].function.parameters.dump().find("\"description\""), std::string::npos);
}

TEST_F(RoleRuntime, SystemTextIntroBodyPluginBlockAndExternalSkills) {
  write("roles.json",
        R"([{"id":"bare","description":"   "},{"id":"sk","displayName":" 名 ","skillId":"s/empty","styleId":"detailed",)"
        R"("externalSkillIds":["missing","ext"]}])");
  plugin_roles({plugin_record("acme", R"({"id":"pl","skillId":"s/full"})")});
  std::string contributions_path;
  update_hooks([&](Hooks& h) {
    h.get_published_skill_text = [](const auto&, std::string_view id) -> std::optional<std::string> {
      if (id == "s/empty") return std::string(" \n ");
      if (id == "s/full" || id == "rag/chat-tool-assistant") return std::string("  正文  ");
      return std::nullopt;
    };
    h.get_external_skill_content = [](const auto&, std::string_view id) -> std::optional<std::string> {
      if (id == "ext") return std::string("外部技能");
      return std::nullopt;
    };
    h.parse_config_payload = [](std::string_view text) -> Result<Json> {
      if (text != "toml") return fail("bad toml");
      return Json::parse(R"({"host":"h","api_key":"k","url":"http://u:p@x/"})");
    };
  });

  auto bare = resolve_role_system_info(app, "bare");
  EXPECT_EQ(bare.role_intro, "【当前角色】\n名称：bare（ID：bare）\n简介：—\n擅长：—\n风格：默认");
  EXPECT_EQ(bare.system_source, "fallback (no skill_id)");
  EXPECT_TRUE(bare.fallback_used);
  EXPECT_EQ(bare.system, bare.role_intro + "\n\n执行当前步骤目标并使用可用工具。");

  auto sk = resolve_role_system_info(app, "sk");
  EXPECT_EQ(sk.role_intro.rfind("【当前角色】\n名称： 名 （ID：sk）\n", 0), 0u) << sk.role_intro;
  EXPECT_EQ(sk.system_source, "fallback (empty skill content): s/empty");
  EXPECT_EQ(sk.system, sk.role_intro + "\n\n执行当前步骤目标并使用可用工具。\n\n外部技能");
  EXPECT_NE(sk.role_intro.find("风格：详细"), std::string::npos);

  auto governance = resolve_role_system_info(app, "governance");
  EXPECT_EQ(governance.skill_body, "负责概念/实体治理，以及技术卡片的创建、更新、发布与失效管理。");
  auto ghost = resolve_role_system_info(app, "ghost");
  EXPECT_EQ(ghost.resolved_role_id, "assistant");
  EXPECT_EQ(ghost.role_id, "ghost");
  EXPECT_EQ(ghost.system_source, "skill_id: rag/chat-tool-assistant");
  EXPECT_EQ(ghost.skill_body, "正文");

  // Plug-in block: only with a registry record and a readable, parsable configuration.
  auto without = resolve_role_system_info(app, "pl");
  EXPECT_EQ(without.system, without.role_intro + "\n\n正文");
  write("plugins/contributions.json", R"({"plugins":[{"id":"acme","config":{"userConfigPath":")" +
                                          (data_dir() / "acme.toml").string() + R"("}}]})");
  write("acme.toml", "not toml");
  EXPECT_EQ(resolve_role_system_info(app, "pl").system, without.system);
  write("acme.toml", "toml");
  const auto with = resolve_role_system_info(app, "pl");
  EXPECT_EQ(with.system, with.role_intro +
                             "\n\n【插件运行时配置】\n插件 ID：acme\n配置 JSON（已隐藏敏感字段）：\n{\n  \"host\": \"h\",\n"
                             "  \"api_key\": \"<redacted>\",\n  \"url\": \"http://<redacted>@x/\"\n}\n\n"
                             "使用规则：若任务需要上述配置中的地址、端口或默认参数，优先使用这里的值；不要再向用户重复询问已配置且非空的值。"
                             "若相关字段为空或缺失，再向用户确认。\n\n正文");
}

TEST_F(RoleRuntime, CollaborationRoleLines) {
  write("roles.json", R"([{"id":"bare"},)"
                      R"({"id":"planner","description":" 拆解 ","capabilitiesSummary":"","orchestrationContract":)"
                      R"({"executionMode":"child_plan","inputKinds":["say \"hi\"","a\\b","x\ny"],"externalCompletion":true}}])");
  const auto lines = format_collaboration_role_lines(app, {"bare", "planner", "ghost", "writer"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "- bare：未提供简介；擅长：按角色技能执行");
  EXPECT_EQ(lines[1],
            "- planner： 拆解 ；擅长：；执行模式=ChildPlan；输入=[\"say \\\"hi\\\"\", \"a\\\\b\", \"x\\ny\"]；预期产物=[]；外部终态=true");
  // An unknown id is written as given, with the assistant's texts.
  EXPECT_EQ(lines[2].rfind("- ghost：负责理解用户需求、选择路径并调度合适角色；擅长：默认总控：", 0), 0u);
  EXPECT_EQ(lines[3].find("执行模式"), std::string::npos);
}

TEST_F(RoleRuntime, PlanRolesTableAndGuidance) {
  write("role_overrides.json", R"({"summarizer":{"capabilitiesSummary":"  "},"writer":{"mcpServerIds":["hub"]}})");
  plugin_roles({plugin_record("p", R"({"id":"d_only","toolIdsPlanStep":["Ka"]})")});
  write("plugins/role_policies.json", R"({"policies":{"p::d_only":{"handoffEnabled":true}}})");
  EXPECT_EQ(format_plan_roles_for_system_with_capabilities(app, false, false), "");
  const std::string both = format_plan_roles_for_system_with_capabilities(app, true, true);
  EXPECT_EQ(both.rfind("【可分配角色】\n计划步骤 `role` 与委派 `D.role` 均只能使用下表 **id**；名称仅供阅读，勿当作 `role`。\n\n"
                       "- **id**=assistant [plan/D]，助手：默认总控：",
                       0),
            0u);
  EXPECT_NE(both.find("- **id**=d_only [D]，d_only：—\n"), std::string::npos);
  EXPECT_EQ(both.find("agent_builder"), std::string::npos);
  EXPECT_EQ(both.back(), '\n');
  const std::string plan = format_plan_roles_for_system_with_capabilities(app, true, false);
  EXPECT_EQ(plan.rfind("【可分配角色】\n计划步骤 `role` 只能使用下表 **id**", 0), 0u);
  EXPECT_EQ(plan.find("d_only"), std::string::npos);
  EXPECT_NE(plan.find("- **id**=researcher [plan]，研究员："), std::string::npos);
  EXPECT_EQ(format_plan_roles_for_system_with_capabilities(app, false, true).rfind("【可分配角色】\n委派 `D.role` 只能", 0), 0u);

  update_hooks([](Hooks& h) {
    h.append_usage_guidance_after_system = [](std::string_view system, const std::vector<std::string>& ids) {
      return std::string(system) + "+" + ids.front();
    };
  });
  EXPECT_EQ(append_mcp_usage_guidance_to_system(app, "writer", "sys"), "sys+hub");
  EXPECT_EQ(append_mcp_usage_guidance_to_system(app, "researcher", "sys"), "sys");
}

}  // namespace
}  // namespace kyv::role_config
