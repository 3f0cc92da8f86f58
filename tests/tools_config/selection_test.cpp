// Choosing tool definitions for each kind of run, the plan-step list, the
// capability groups, context kinds and schema compression.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "commands/router.h"
#include "fake_plugin_tool.h"
#include "tools_config/commands.h"
#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

using testing::ScopedPluginTool;
using Strings = std::vector<std::string>;

Strings names_of(const ToolDefinitions& tools) {
  Strings names;
  for (const auto& tool : tools) names.push_back(tool.function.name);
  return names;
}

const Strings kRuntimeBase = {
    "Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc", "Hd", "Ws", "Wv", "Wo",
    "Wb", "Wa", "Wx", "Wi", "Wc", "Io", "Im", "Tk", "Iv", "If", "Os", "Od", "Ou", "Or",
    "Vl", "Vr", "Vs", "Vw", "Vp", "Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps",
    "Pb", "C",  "Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh", "D",  "Xs"};

Strings runtime_with(const Strings& before_xs) {
  Strings names(kRuntimeBase.begin(), kRuntimeBase.end() - 1);
  names.insert(names.end(), before_xs.begin(), before_xs.end());
  names.push_back("Xs");
  return names;
}

TEST(RuntimeTools, SwitchesAddEditAndFileTools) {
  struct Case {
    bool edit, files;
    Strings want;
  };
  const std::vector<Case> cases = {
      {false, false, kRuntimeBase},
      {true, false, runtime_with({"Fe"})},
      {false, true, runtime_with({"Fl", "Fr", "Fw", "Fk"})},
      {true, true, runtime_with({"Fe", "Fl", "Fr", "Fw", "Fk"})},
  };
  for (const Case& c : cases)
    EXPECT_EQ(names_of(get_runtime_tools(c.edit, c.files)), c.want) << c.edit << c.files;
  EXPECT_EQ(get_runtime_tools(true, true).size(), 58u);
  EXPECT_EQ(get_runtime_tools(false, false).size(), 53u);
}

TEST(RuntimeTools, DefinitionsCarryTheEntryUnchanged) {
  const ToolDefinitions tools = get_runtime_tools(false, false);
  const ToolEntry* ka = find_catalogue_entry("Ka");
  ASSERT_NE(ka, nullptr);
  EXPECT_EQ(tools.front(), ai_client::make_tool(ka->name, ka->description, ka->parameters));
}

TEST(RagToolsByIds, TrimsSkipsAndKeepsOrderAndRepeats) {
  ScopedPluginTool plugin("wasm_plugin__acme__t", {"wasm_plugin__acme__t", "t", "T", "plugin_wasm"});
  struct Case {
    Strings ids;
    Strings want;
  };
  const std::vector<Case> cases = {
      {{"  Ka ", "", "Ka", "T", "Zz"}, {"Ka", "Ka"}},
      {{"Xs", "Fm", "Ka", "Mp", "Tq", "Pg", "live_feed_query"}, {"Xs", "Fm", "Ka", "live_feed_query"}},
      {{" wasm_plugin__acme__t", "wasm_plugin__acme__gone", "Kr"}, {"wasm_plugin__acme__t", "Kr"}},
      {{"\u3000", "ka"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(names_of(get_rag_tools_by_ids(c.ids)), c.want);
}

TEST(GovernanceTools, CatalogueOrder) {
  EXPECT_EQ(names_of(get_tools_for_governance()),
            (Strings{"Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Tq", "Tc", "Tu", "Tp", "Td",
                     "Hl", "Hc", "Hd", "Fl", "Fk", "Fm", "Fd", "Es", "Ec", "Eu", "Ep", "Er"}));
}

TEST(PlanStepTools, ByNameAndByNames) {
  EXPECT_FALSE(make_plan_step_tool_by_name(" Ka"));
  EXPECT_FALSE(make_plan_step_tool_by_name("Px"));
  for (const char* id : {"T", "Tq", "Mp", "Pg", "Vi", "live_feed_task_demo"})
    EXPECT_TRUE(make_plan_step_tool_by_name(id)) << id;

  ScopedPluginTool plugin("wasm_plugin__acme__t", {"wasm_plugin__acme__t", "t", "T", "plugin_wasm"});
  const Strings names = {" Ka", "T", "Tq", "", "T", "wasm_plugin__acme__t", "wasm_plugin__x", "Px"};
  EXPECT_EQ(names_of(get_plan_step_tools_by_names(names)),
            (Strings{"Ka", "T", "Tq", "T", "wasm_plugin__acme__t"}));

  const Strings researcher(RESEARCHER_PLAN_STEP_TOOL_IDS.begin(), RESEARCHER_PLAN_STEP_TOOL_IDS.end());
  EXPECT_EQ(names_of(get_tools_for_researcher_plan_step_only()), researcher);
}

class PlanStepToolsListCommand : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(router); }
  ManagedStates states;
  commands::Router router{nullptr, &states};
};

TEST_F(PlanStepToolsListCommand, RowsThenTheStepContextRow) {
  commands::Call call;
  call.command = "get_plan_step_tools_list";
  const commands::Answer answer = router.invoke_here(std::move(call));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  const Json& rows = answer.value;
  ASSERT_EQ(rows.size(), 69u);

  const Strings keys = {"id",       "name",          "description",      "extra",
                        "capabilityDomain", "capabilityId", "toolKind", "displayNameZh",
                        "displaySummaryZh", "contexts",     "systemAdded"};
  int extra = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    Strings row_keys;
    for (auto it = row.begin(); it != row.end(); ++it) row_keys.push_back(it.key());
    EXPECT_EQ(row_keys, keys) << i;
    if (row["extra"] == true) ++extra;
    if (i + 1 < rows.size()) {
      EXPECT_EQ(row["id"], PLAN_STEP_LIST_TOOL_IDS[i]);
      EXPECT_EQ(row["name"], row["id"]);
      EXPECT_EQ(row["systemAdded"], false);
      EXPECT_EQ(row["description"], find_catalogue_entry(row["id"].get<std::string>())->description);
    }
  }
  EXPECT_EQ(extra, 41);
  EXPECT_EQ(rows[0]["id"], "Pf");
  EXPECT_EQ(rows[0]["extra"], false);
  EXPECT_EQ(rows[1]["id"], "Pg");
  EXPECT_EQ(rows[1]["extra"], true);
  EXPECT_EQ(rows[1]["capabilityDomain"], "workspace");  // no category here, unlike the listing
  EXPECT_EQ(rows[1]["contexts"], Json::array({"plan_step"}));
  EXPECT_EQ(rows[2]["capabilityDomain"], "orchestration");

  EXPECT_EQ(rows.back(),
            Json::parse(R"({"id":"Px","name":"Px","description":"当前计划步上下文内：只传 stepIndex（无前序 planId），只读已完成前序步输出的截断预览；全文/任意计划请用 Po（planId+stepIndex）或 Ps。",)"
                        R"("extra":false,"capabilityDomain":"orchestration","capabilityId":"step_context","toolKind":"system",)"
                        R"("displayNameZh":"读取前序步骤","displaySummaryZh":"计划执行时系统自动附加，用来读取前序步骤输出。",)"
                        R"("contexts":["plan_step"],"systemAdded":true})"));
  for (const Json& row : rows)
    for (const char* absent : {"T", "Tq", "Tc", "Tu", "Tp", "Td", "Mp", "Vi"})
      EXPECT_NE(row["id"], absent);

  // Any payload is accepted.
  commands::Call odd;
  odd.command = "get_plan_step_tools_list";
  odd.payload = Json::array({1});
  EXPECT_EQ(router.invoke_here(std::move(odd)).value, rows);
}

TEST(CapabilityGroups, IdsForCapabilityIds) {
  struct Case {
    Strings capabilities;
    Strings want;
  };
  const std::vector<Case> cases = {
      {{"local_knowledge"}, {"Ka", "Kr", "Kc", "Kt", "Kd", "Km"}},
      {{"user_confirmation"}, {"Io", "Im", "Iv", "If"}},
      {{"file_access", "text_editing", "user_confirmation", "conversation_memory"},
       {"Hl", "Hc", "Hd", "Io", "Im", "Iv", "If", "Fe", "Fl", "Fr", "Fw", "Fk", "Fm", "Fd"}},
      {{"interaction_bus", "user_confirmation"}, {"Io", "Im", "Iv", "If"}},
      {{"specialized_misc", "shell_exec"}, {"Xs", "live_feed_query", "live_feed_task_demo"}},
      {{" local_knowledge", "conversation_profile", "step_context", "tech_card_governance"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(rag_tool_ids_for_capability_ids(c.capabilities), c.want);
}

TEST(CapabilityGroups, ExpandToWholeGroups) {
  struct Case {
    Strings ids;
    Strings want;
  };
  const std::vector<Case> cases = {
      {{"Fr"}, {"Fl", "Fr", "Fw", "Fk", "Fm", "Fd"}},
      {{"Fr", "Ka"}, {"Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Fl", "Fr", "Fw", "Fk", "Fm", "Fd"}},
      {{"Pp", "Pf"}, {"Pf", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb"}},
      {{"Tq"}, {}},
      {{" Ka"}, {}},
      {{"wasm_plugin__a__t", "Mp", "T"}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(expand_rag_tool_ids_to_full_capability_groups(c.ids), c.want);
}

TEST(RoleToolsContextReading, Kinds) {
  namespace ctx = role_tools_context;
  struct Case {
    std::string kind;
    std::optional<bool> edit, files;
    RoleToolsContext want;
    std::optional<std::string> warning;
  };
  const std::vector<Case> cases = {
      {"  direct_chat ", {}, {}, ctx::DirectChat{true, true}, {}},
      {"direct_chat", false, false, ctx::DirectChat{false, false}, {}},
      {"rag_chat", {}, {}, ctx::RagChat{false, true}, {}},
      {"rag_chat", true, false, ctx::RagChat{true, false}, {}},
      // An unknown kind is read as "rag_chat", switches included.
      {" RAG_CHAT ", {}, {}, ctx::RagChat{false, true}, "未知 context_kind 'RAG_CHAT'，按 rag_chat 处理"},
      {"chat", true, false, ctx::RagChat{true, false}, "未知 context_kind 'chat'，按 rag_chat 处理"},
      {" ", {}, {}, ctx::RagChat{false, true}, "未知 context_kind ''，按 rag_chat 处理"},
      {"governance_entry", true, false, ctx::GovernanceEntry{}, {}},
      {"plan_step", false, true, ctx::PlanStep{}, {}},
  };
  for (const Case& c : cases) {
    const RoleToolsContextReading r = role_tools_context_from_inspect_str(c.kind, c.edit, c.files);
    EXPECT_EQ(r.context, c.want) << "'" << c.kind << "'";
    EXPECT_EQ(r.warning, c.warning) << "'" << c.kind << "'";
  }
}

class SchemaCompression : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* v = std::getenv(kVar)) saved_ = v;
  }
  void TearDown() override {
    if (saved_) setenv(kVar, saved_->c_str(), 1);
    else unsetenv(kVar);
  }
  static constexpr const char* kVar = "KYV_TOOL_SCHEMA_COMPRESS";
  std::optional<std::string> saved_;
};

TEST_F(SchemaCompression, SwitchIsOffOnlyForThreeExactValues) {
  unsetenv(kVar);
  EXPECT_TRUE(tool_schema_compress_enabled());
  struct Case {
    const char* value;
    bool on;
  };
  const std::vector<Case> cases = {
      {" off ", false}, {"0", false},     {"none", false}, {"\toff\n", false},
      {"OFF", true},    {"false", true},  {"", true},      {"no", true},
      {"1", true},      {"\xff", true},   {"of f", true},
  };
  for (const Case& c : cases) {
    setenv(kVar, c.value, 1);
    EXPECT_EQ(tool_schema_compress_enabled(), c.on) << "'" << c.value << "'";
  }
}

TEST_F(SchemaCompression, StripsSchemaDescriptionsOnlyWhenOn) {
  ScopedPluginTool plugin("wasm_plugin__acme__t", {"wasm_plugin__acme__t", "t", "T", "plugin_wasm"});
  const Strings ids = {"Ka", "wasm_plugin__acme__t"};
  const ToolDefinitions tools = get_rag_tools_by_ids(ids);
  ASSERT_EQ(tools.size(), 2u);

  setenv(kVar, "off", 1);
  EXPECT_EQ(maybe_compress_tool_schemas(tools), tools);

  unsetenv(kVar);
  const ToolDefinitions compressed = maybe_compress_tool_schemas(tools);
  ASSERT_EQ(names_of(compressed), names_of(tools));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(compressed[i].function.description, tools[i].function.description);
    EXPECT_EQ(dump_compact(compressed[i].function.parameters).find("\"description\""),
              std::string::npos);
  }
  // The plug-in schema keeps its structure: types, items and the anyOf.
  const SortedJson& schema = compressed[1].function.parameters;
  EXPECT_EQ(schema["properties"].size(), 20u);
  EXPECT_EQ(dump_compact(schema["properties"]["paths"]), R"({"items":{"type":"string"},"type":"array"})");
  EXPECT_EQ(dump_compact(schema["properties"]["force"]), R"({"type":["boolean","string"]})");
  EXPECT_EQ(schema["anyOf"].size(), 2u);
  EXPECT_EQ(schema["type"], "object");
}

TEST(StripJsonDescriptions, EveryDepthIncludingAPropertyNamedDescription) {
  struct Case {
    const char* before;
    const char* after;
  };
  const std::vector<Case> cases = {
      {R"({"type":"object","description":"d","properties":{"a":{"type":"string","description":"x"}}})",
       R"({"properties":{"a":{"type":"string"}},"type":"object"})"},
      {R"({"type":"object","properties":{"description":{"type":"string"},"b":{"type":"array","items":{"description":"i","anyOf":[{"description":"x","type":"string"}]}}},"required":["description"]})",
       R"({"properties":{"b":{"items":{"anyOf":[{"type":"string"}]},"type":"array"}},"required":["description"],"type":"object"})"},
      {R"(["description",{"description":1}])", R"(["description",{}])"},
      {R"("description")", R"("description")"},
  };
  for (const Case& c : cases) {
    SortedJson value = SortedJson::parse(c.before);
    strip_json_descriptions(value);
    EXPECT_EQ(dump_compact(value), c.after) << c.before;
  }
}

TEST(OwnerOnlyTools, WithheldByExactName) {
  const ToolDefinitions all = get_runtime_tools(true, true);
  const ToolDefinitions withheld = withhold_owner_only_tools(all);
  Strings want = names_of(all);
  std::erase(want, "Xs");
  EXPECT_EQ(names_of(withheld), want);
  EXPECT_EQ(withheld.size(), 57u);

  const ToolDefinitions governance = get_tools_for_governance();
  EXPECT_EQ(withhold_owner_only_tools(governance), governance);

  ToolDefinitions look_alikes = {ai_client::make_tool("xs", "", SortedJson::object()),
                                 ai_client::make_tool("Xs ", "", SortedJson::object()),
                                 ai_client::make_tool("Xs", "", SortedJson::object())};
  EXPECT_EQ(names_of(withhold_owner_only_tools(look_alikes)), (Strings{"xs", "Xs "}));
}

}  // namespace
}  // namespace kyv::tools_config
