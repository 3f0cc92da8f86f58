// The tool listing: the command's reply and the plug-in rows.
#include <gtest/gtest.h>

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

const Strings kDeclaredKeys = {"id",           "name",          "description",
                               "category",     "default",       "umbrella",
                               "actions",      "capabilityDomain", "capabilityId",
                               "toolKind",     "displayNameZh", "displaySummaryZh",
                               "contexts"};

Strings keys_of(const Json& row) {
  Strings keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  return keys;
}

class ToolListingCommand : public ::testing::Test {
 protected:
  void SetUp() override { register_commands(router); }

  Json invoke(Json payload) {
    commands::Call call;
    call.command = "get_tools_config";
    call.payload = std::move(payload);
    commands::Answer answer = router.invoke_here(std::move(call));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }

  ManagedStates states;
  commands::Router router{nullptr, &states};
};

TEST_F(ToolListingCommand, CatalogueRowsWithAnyPayload) {
  for (Json payload : {Json::object(), Json::array({1})}) {
    const Json rows = invoke(payload);
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.size(), 76u) << payload.dump();
    EXPECT_EQ(rows.front()["id"], "Ka");
    EXPECT_EQ(rows.back()["id"], "Xs");
    EXPECT_EQ(rows[40]["id"], "live_feed_query");
    EXPECT_EQ(rows[41]["id"], "live_feed_task_demo");

    int defaults = 0;
    for (const Json& row : rows) {
      const std::string id = row["id"];
      EXPECT_EQ(keys_of(row), kDeclaredKeys) << id;
      EXPECT_EQ(row["name"], row["id"]);
      EXPECT_EQ(row["umbrella"], false) << id;
      EXPECT_EQ(row["default"], contains_tool_id(RUNTIME_BASE_TOOL_IDS, id)) << id;
      if (row["default"] == true) ++defaults;
      const Strings actions = row["actions"];
      if (id == "Tk")
        EXPECT_EQ(actions, (Strings{"list_active", "get", "update", "close", "cancel", "blocked"}));
      else
        EXPECT_TRUE(actions.empty()) << id;
    }
    EXPECT_EQ(defaults, 53);
  }
}

TEST_F(ToolListingCommand, RowsCarryMetadataOfTheirCategory) {
  const Json rows = invoke(Json::object());
  auto row_of = [&](std::string_view id) {
    for (const Json& row : rows)
      if (row["id"] == id) return row;
    return Json();
  };
  // Pg has no row of its own, so its domain comes from its category "plan".
  EXPECT_EQ(row_of("Pg")["capabilityDomain"], "orchestration");
  EXPECT_EQ(row_of("Pg")["displayNameZh"], "未分类工具");
  EXPECT_EQ(row_of("live_feed_query")["capabilityDomain"], "workspace");
  // T is called the umbrella tool by name only.
  EXPECT_EQ(row_of("T")["displayNameZh"], "经验卡（伞形）");
  EXPECT_EQ(row_of("T")["umbrella"], false);
  EXPECT_EQ(row_of("T")["contexts"], Json::array());
  EXPECT_EQ(row_of("Fr")["contexts"], Json::array({"rag_chat", "plan_step"}));
  EXPECT_EQ(row_of("Ka")["displaySummaryZh"], "默认综合检索本地知识库，传 q 即可。");
}

TEST_F(ToolListingCommand, PluginRowsFollowTheCatalogueInIdOrder) {
  std::optional<ScopedPluginTool> b;
  b.emplace("wasm_plugin__b__t",
            tool_runtime_core::ToolDescriptor{"wasm_plugin__b__t", "乙工具", "B 的说明", "plugin_wasm"});
  ScopedPluginTool a("wasm_plugin__a__t", {"wasm_plugin__a__t", "甲工具", "A 的说明", "plugin_wasm"});

  Json rows = invoke(Json::object());
  ASSERT_EQ(rows.size(), 78u);
  EXPECT_EQ(rows[75]["id"], "Xs");

  const Json& first = rows[76];
  EXPECT_EQ(first["id"], "wasm_plugin__a__t");
  EXPECT_EQ(rows[77]["id"], "wasm_plugin__b__t");
  EXPECT_EQ(keys_of(first), kDeclaredKeys);
  EXPECT_EQ(first["name"], "wasm_plugin__a__t");
  EXPECT_EQ(first["description"], "A 的说明");
  EXPECT_EQ(first["category"], "plugin_wasm");
  EXPECT_EQ(first["default"], false);
  EXPECT_EQ(first["umbrella"], false);
  EXPECT_EQ(first["actions"], Json::array());
  EXPECT_EQ(first["capabilityDomain"], "plugin");
  EXPECT_EQ(first["capabilityId"], "partner_wasm");
  EXPECT_EQ(first["toolKind"], "wasm");
  EXPECT_EQ(first["displayNameZh"], "甲工具");
  EXPECT_EQ(first["displaySummaryZh"], "插件 zip 注册的 WASM 工具（JSON 入出 ABI v1）。");
  EXPECT_EQ(first["contexts"], Json::array({"rag_chat", "plan_step"}));
  EXPECT_EQ(rows[77]["displayNameZh"], "乙工具");

  b.reset();
  rows = invoke(Json::array({1}));
  ASSERT_EQ(rows.size(), 77u);
  EXPECT_EQ(rows.back()["id"], "wasm_plugin__a__t");
}

TEST_F(ToolListingCommand, PluginToolWithACatalogueIdIsListedAgain) {
  ScopedPluginTool clash("Ka", {"Ka", "冒名", "", "plugin_wasm"});
  const Json rows = invoke(Json::object());
  ASSERT_EQ(rows.size(), 77u);
  EXPECT_EQ(rows[0]["category"], "information");
  EXPECT_EQ(rows[0]["default"], true);
  const Json& again = rows[76];
  EXPECT_EQ(again["id"], "Ka");
  EXPECT_EQ(again["category"], "plugin_wasm");
  EXPECT_EQ(again["default"], false);  // plug-in rows are never default
  EXPECT_EQ(again["displayNameZh"], "冒名");
  EXPECT_EQ(again["capabilityId"], "local_knowledge");  // the id's own metadata
}

}  // namespace
}  // namespace kyv::tools_config
