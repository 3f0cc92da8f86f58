// Role records and contracts as they are read and written, the built-in
// catalogue, and the tool-id whitelists with their cleaning.
#include <gtest/gtest.h>

#include "core/decode.h"
#include "core/utf8.h"
#include "role_config/builtin_roles.h"
#include "role_config/role_def.h"
#include "role_config/tool_whitelist.h"
#include "tools_config/tool_ids.h"

namespace kyv::role_config {
namespace {

Result<RoleDefFile> read_text(std::string_view text) {
  KYV_TRY(Json v, parse_json(text));
  return read_stored_role(v);
}

TEST(RoleDefFileRecord, OnlyIdReadsWithDefaultsAndWritesTheFixedMembers) {
  auto role = read_text(R"({"id":"x"})");
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(role->style_id, "default");
  EXPECT_FALSE(role->tool_ids_rag);
  EXPECT_EQ(dump_compact(role_def_file_json(*role)),
            R"({"id":"x","displayName":null,"avatar":null,"description":null,"capabilitiesSummary":null,)"
            R"("styleId":"default","skillId":null,"toolIdsRag":null,"toolIdsPlanStep":null,"externalSkillIds":null})");
}

TEST(RoleDefFileRecord, ReadFailures) {
  struct Case {
    const char* text;
    const char* error;  // empty: any error
  };
  const Case cases[] = {
      {R"({"displayName":"x"})", "missing field `id`"},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":"a","toolIdsRag":[],"toolIdsRag":[]})", "duplicate field `toolIdsRag`"},
      {R"({"id":null})", ""},
      {R"({"id":"a","styleId":null})", ""},
      {R"({"id":"a","toolIdsRag":["Ka",null]})", ""},
      {R"({"id":"a","toolIdsRag":["Ka",1]})", ""},
      {R"(["a"])", ""},  // the array form is for command arguments only
      {R"({"id":"a","orchestrationContract":["direct"]})", ""},
      {R"({"id":"a","orchestrationContract":"direct"})", ""},
      {R"({"id":"a","orchestrationContract":{"executionMode":"ChildPlan"}})",
       "unknown variant `ChildPlan`, expected one of `direct`, `child_plan`"},
      {R"({"id":"a","orchestrationContract":{"executionMode":"Direct"}})", ""},
      {R"({"id":"a","orchestrationContract":{"executionMode":null}})", ""},
      {R"({"id":"a","orchestrationContract":{"inputKinds":null}})", ""},
      {R"({"id":"a","orchestrationContract":{"externalCompletion":null}})", ""},
      {R"({"id":"a","orchestrationContract":{"maxModelRounds":-1}})", ""},
      {R"({"id":"a","orchestrationContract":{"maxModelRounds":1.5}})", ""},
      {R"({"id":"a","orchestrationContract":{"maxModelRounds":4294967296}})", ""},
      {R"({"id":"a","orchestrationContract":{"maxToolCalls":"5"}})", ""},
      {R"({"id":"a","orchestrationContract":{"outputKinds":[],"outputKinds":[]}})", "duplicate field `outputKinds`"},
  };
  for (const Case& c : cases) {
    auto role = read_text(c.text);
    ASSERT_FALSE(role) << c.text;
    if (*c.error) {
      EXPECT_EQ(role.error(), c.error) << c.text;
    }
  }
}

TEST(RoleDefFileRecord, AbsentEmptyAndNullListsSurviveWriting) {
  auto role = read_text(
      R"({"id":"a","display_name":"x","toolIdsRag":[],"toolIdsPlanStep":null,"mcpServerIds":null,)"
      R"("externalSkillIds":[" s "],"orchestrationContract":null})");
  ASSERT_TRUE(role) << role.error();
  const Json written = role_def_file_json(*role);
  EXPECT_EQ(written["toolIdsRag"], Json::array());
  EXPECT_TRUE(written["toolIdsPlanStep"].is_null());
  EXPECT_TRUE(written["displayName"].is_null());
  EXPECT_FALSE(written.contains("display_name"));
  EXPECT_FALSE(written.contains("mcpServerIds"));
  EXPECT_FALSE(written.contains("orchestrationContract"));
  EXPECT_EQ(written["externalSkillIds"], Json::array({" s "}));

  role->mcp_server_ids = std::vector<std::string>{};
  EXPECT_EQ(role_def_file_json(*role)["mcpServerIds"], Json::array());
}

TEST(RoleDefFileRecord, ContractDefaultsLimitsAndTheThreeWrittenForms) {
  auto role = read_text(
      R"({"id":"a","orchestrationContract":{"execution_mode":"child_plan","outputKinds":[" k","k"],)"
      R"("maxModelRounds":0,"maxToolCalls":4294967295}})");
  ASSERT_TRUE(role) << role.error();
  const auto& c = *role->orchestration_contract;
  EXPECT_EQ(c.execution_mode, RoleExecutionMode::Direct);  // the snake_case key is unknown
  EXPECT_EQ(c.output_kinds, (std::vector<std::string>{" k", "k"}));
  EXPECT_EQ(c.max_model_rounds, 0u);
  EXPECT_EQ(c.max_tool_calls, 4294967295u);

  auto empty = read_text(R"({"id":"b","orchestrationContract":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(dump_compact(role_def_file_json(*empty)["orchestrationContract"]),
            R"({"executionMode":"direct","inputKinds":[],"outputKinds":[],"externalCompletion":false,)"
            R"("maxModelRounds":null,"maxToolCalls":null})");

  // Pretty for files, sorted for the detail route; same members.
  EXPECT_EQ(pretty_text(Json::array({role_def_file_json(*empty)})).substr(0, 16), "[\n  {\n    \"id\": ");
  EXPECT_EQ(pretty_text(Json::array()), "[]");
  const SortedJson sorted = role_def_file_sorted(*empty);
  EXPECT_EQ(sorted.begin().key(), "avatar");
  EXPECT_EQ(dump_compact(sorted["orchestrationContract"]),
            R"({"executionMode":"direct","externalCompletion":false,"inputKinds":[],"maxModelRounds":null,)"
            R"("maxToolCalls":null,"outputKinds":[]})");
  EXPECT_EQ(to_ordered(sorted).size(), role_def_file_json(*empty).size());
}

TEST(RoleDefFileRecord, CommandArgumentsAcceptTheArrayForm) {
  auto role = decode::decode<RoleDefFile>(
      Json::parse(R"(["a","名",null,null,null,"concise",null,["Ka"],null,null,null,null])"));
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(role->display_name, "名");
}

TEST(BuiltinCatalogue, RecordsInOrderWithTheirLists) {
  const auto roles = builtin_role_defs();
  ASSERT_EQ(roles.size(), 6u);
  struct Expect {
    const char* id;
    const char* style;
    std::optional<size_t> rag, plan_step;
  };
  const Expect expected[] = {
      {"assistant", "default", 48, 55},       {"agent_builder", "default", 1, std::nullopt},
      {"researcher", "detailed", 19, 27},      {"governance", "professional", std::nullopt, std::nullopt},
      {"summarizer", "default", 12, 12},       {"writer", "default", 31, 23},
  };
  for (size_t i = 0; i < roles.size(); ++i) {
    const RoleDef& r = roles[i];
    EXPECT_EQ(r.id, expected[i].id);
    EXPECT_EQ(r.id, BUILTIN_ROLE_IDS[i]);
    EXPECT_EQ(r.style_id, expected[i].style);
    EXPECT_EQ(r.tool_ids_rag ? std::optional(r.tool_ids_rag->size()) : std::nullopt, expected[i].rag) << r.id;
    EXPECT_EQ(r.tool_ids_plan_step ? std::optional(r.tool_ids_plan_step->size()) : std::nullopt,
              expected[i].plan_step)
        << r.id;
    EXPECT_TRUE(r.builtin);
    EXPECT_TRUE(r.required_config_keys.empty());
    EXPECT_FALSE(r.mcp_server_ids || r.external_skill_ids || r.orchestration_contract || r.source_plugin_id);
    for (const auto* text : {&r.display_name, &r.avatar, &r.description, &r.capabilities_summary, &r.skill_id}) {
      ASSERT_TRUE(*text) << r.id;
      EXPECT_EQ(std::string(utf8::trim(**text)), **text);
    }
  }
  EXPECT_EQ(roles[1].avatar->size(), 7u);
  EXPECT_EQ(roles[5].avatar->size(), 3u);
  EXPECT_EQ(roles[4].description, "长文多轮读取与提炼，不写文档、不调 P");
  EXPECT_EQ(roles[0].tool_ids_rag->back(), "D");
  EXPECT_EQ(roles[5].tool_ids_plan_step->back(), "Fe");

  auto again = builtin_role_defs();
  again[0].display_name = "changed";
  EXPECT_EQ(builtin_role_defs()[0].display_name, "助手");
}

TEST(BuiltinCatalogue, FallbackBodyOnlyForExactGovernance) {
  EXPECT_EQ(role_system_fallback_body("governance"), "负责概念/实体治理，以及技术卡片的创建、更新、发布与失效管理。");
  for (const char* id : {"Governance", " governance", "governance ", "writer", ""}) {
    EXPECT_EQ(role_system_fallback_body(id), "执行当前步骤目标并使用可用工具。") << id;
  }
  EXPECT_EQ(default_style_id(), "default");
}

TEST(ToolWhitelist, TheCataloguesTwoListsInTheirOrder) {
  const std::string rag =
      "Ka Kr Kc Kt Kd Km Ts Tr Hl Hc Hd Ws Wv Wo Wb Wa Wx Wi Wc Io Im Tk Iv If Pf Pl Pp Ph Pm Pw Po Pn Ps Pb C "
      "Sl Sg Sp Sr Sc Sd Sh D Fe Fl Fr Fw Fk Fm Fd Es Ec Eu Ep Er Os Od Ou Or Vl Vr Vs Vw Vp Vi Xs "
      "live_feed_query live_feed_task_demo";
  const std::string plan =
      "Pf Pg Pl Pp Ph Pm Pw Po Pn Ps Pb Ka Kr Kc Kt Kd Km Ts Tr Hl Hc Hd Ws Wv Wo Wb Wa Wx Wi Wc Fr Fl Fw Fk Fm "
      "Fd Fe Es Ec Eu Ep Er C Sl Sg Sp Sr Sc Sd Sh D Io Im Tk Iv If Os Od Ou Or Vl Vr Vs Vw Vp Xs "
      "live_feed_query live_feed_task_demo";
  auto joined = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : " ") + id;
    return out;
  };
  const RoleToolWhitelist w = get_role_tool_whitelist();
  EXPECT_EQ(joined(w.rag_tool_ids), rag);
  EXPECT_EQ(joined(w.plan_step_tool_ids), plan);
  EXPECT_EQ(dump_compact(decode::to_json(w)).substr(0, 20), R"({"ragToolIds":["Ka",)");
}

TEST(ToolWhitelist, LoadTimeCleaningPrintsAndKeepsFirstOccurrences) {
  using L = ToolIdList;
  ::testing::internal::CaptureStderr();
  const L rag = normalize_tool_ids_rag(L({" Ka ", "Ka", "", "Zz", "wasm_plugin__deck", "Vi", "Pg"}), "/r.json");
  EXPECT_EQ(rag, L({"Ka", "wasm_plugin__deck", "Vi"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[role_config] warning: 未知 rag 工具 id 'Zz'，已丢弃 (/r.json)\n"
            "[role_config] warning: 未知 rag 工具 id 'Pg'，已丢弃 (/r.json)\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(normalize_tool_ids_rag(L(std::vector<std::string>{}), "s"), L(std::vector<std::string>{}));
  EXPECT_EQ(normalize_tool_ids_rag(std::nullopt, "s"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(normalize_tool_ids_plan_step(L({"Vi", "\u3000"}), "p"), std::nullopt);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[role_config] warning: 未知 plan_step 工具 id 'Vi'，已丢弃 (p)\n"
            "[role_config] warning: 角色工具列表经校验后为空，按配置损坏 fallback 处理 (p)\n");
  EXPECT_EQ(normalize_tool_ids_plan_step(L({"Pg", "wasm_plugin__", "wasm_plugin_x", "ka"}), "p"),
            L({"Pg", "wasm_plugin__"}));
}

TEST(ToolWhitelist, SaveTimeCleaningCollectsWarnings) {
  std::vector<std::string> warnings;
  EXPECT_EQ(normalize_tool_ids_with_warnings(ToolIdList(std::vector<std::string>{}), rag_whitelist(), "r",
                                             "tool_ids_rag", warnings),
            std::nullopt);
  EXPECT_EQ(normalize_tool_ids_with_warnings(ToolIdList({"Zz", " "}), rag_whitelist(), "r", "tool_ids_rag", warnings),
            std::nullopt);
  EXPECT_EQ(normalize_tool_ids_with_warnings(ToolIdList({"Ka", "Vi", "Ka"}), plan_step_whitelist(), "r",
                                             "tool_ids_plan_step", warnings),
            ToolIdList({"Ka"}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"角色 'r' tool_ids_rag 中未知工具 id 'Zz'，已丢弃",
                                                "角色 'r' tool_ids_plan_step 中未知工具 id 'Vi'，已丢弃"}));
}

}  // namespace
}  // namespace kyv::role_config
