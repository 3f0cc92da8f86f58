// The tool registry, the catch-all adapter, the registration table and the
// wrap-up finaliser sets.
#include <gtest/gtest.h>

#include <set>

#include "tool_runtime/tool.h"
#include "tool_runtime_core/finalizers.h"

namespace kyv::tool_runtime {
namespace {

using tool_runtime_core::DescribedTool;
using tool_runtime_core::ToolDescriptor;
using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;

class EchoTool final : public DescribedTool {
 public:
  explicit EchoTool(std::string name, std::string title = "t") : DescribedTool({std::move(name), std::move(title), "d", "shell"}) {}
  ToolOutcome invoke(const ToolInvocationContext& context, const Json& arguments) const override {
    if (context.stop.cancelled()) return ToolOutcome::plain("stopped");
    return ToolOutcome::plain(context.request_id + ":" + arguments.dump());
  }
};

TEST(Registry, LooksUpExactNamesOnly) {
  Registry registry;
  registry.insert(std::make_shared<EchoTool>("fs_list"));
  registry.insert(std::make_shared<EchoTool>("Mp"));
  for (const char* miss : {"", "Fs_list", " fs_list", "fs_lis", "fs_list ", "Fl", "mp"})
    EXPECT_EQ(registry.lookup(miss), nullptr) << miss;
  ASSERT_NE(registry.lookup("Mp"), nullptr);

  // A second tool under a taken name replaces the first; a handle taken
  // before outlives both the replacement and the registry.
  auto first = registry.lookup("fs_list");
  registry.insert(std::make_shared<EchoTool>("fs_list", "second"));
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(registry.lookup("fs_list")->descriptor().title, "second");
  EXPECT_EQ(first->descriptor().title, "t");
}

TEST(Registry, ToolsSeeTheirContextAndItsStopToken) {
  EchoTool tool("echo");
  ToolInvocationContext context;
  context.request_id = "req-9";
  EXPECT_EQ(tool.invoke(context, Json{{"a", 1}}).text, R"(req-9:{"a":1})");
  context.stop.cancel();
  EXPECT_EQ(tool.invoke(context, Json::object()).text, "stopped");
}

TEST(DefaultRegistry, HoldsTheCatchAllAdapterUnderStarOnly) {
  Registry registry = default_registry();
  auto adapter = registry.lookup("*");
  ASSERT_NE(adapter, nullptr);
  // The registry hands out its one adapter, described as its registration
  // row says.
  EXPECT_EQ(registry.lookup("*"), adapter);
  const auto& row = builtin_tool_registrations().front();
  EXPECT_EQ(adapter->descriptor().name, row.name);
  EXPECT_EQ(adapter->descriptor().category, row.category);
  EXPECT_EQ(adapter->descriptor(),
            (ToolDescriptor{"*", "内置工具桥", "桥接到 agent::run_tool 的兜底实现；PR-5 scaffold 阶段所有内置工具走此路径。",
                            "builtin"}));
  ToolOutcome outcome = adapter->invoke(ToolInvocationContext{}, Json{{"anything", true}});
  EXPECT_EQ(outcome, ToolOutcome::plain("（BuiltinAgentToolAdapter 未直接调用；请使用 dispatch::run）"));
  EXPECT_EQ(registry.lookup("fs_list"), nullptr);  // never a fallback to "*"

  // Each call builds new objects.
  EXPECT_NE(default_registry().lookup("*"), adapter);
}

TEST(DefaultRegistry, TableListsEveryBuiltinToolOnceWithAKnownCategory) {
  auto table = builtin_tool_registrations();
  ASSERT_EQ(table.size(), 72u);
  EXPECT_EQ(table.front().name, "*");
  const std::set<std::string_view> categories = {"builtin", "orchestration", "memory", "information", "filesystem",
                                                 "interaction", "app_meta", "plugin_demo", "shell"};
  std::set<std::string_view> names;
  size_t provided = 0;
  for (const auto& row : table) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(categories.contains(row.category)) << row.name;
    if (row.make) {
      ++provided;
      EXPECT_EQ(row.make()->descriptor().name, row.name);
      EXPECT_EQ(row.make()->descriptor().category, row.category);
    }
  }
  // Rows filled at start-up by their tool modules count too; nothing outside the table.
  Registry registry = default_registry();
  for (const auto& row : table)
    if (!row.make && registry.lookup(row.name)) ++provided;
  EXPECT_EQ(registry.size(), provided);
}

TEST(DefaultRegistry, InstalledFactoriesFillTableRowsOnly) {
  auto make = []() -> std::shared_ptr<const Tool> { return std::make_shared<EchoTool>("fs_move", "installed"); };
  EXPECT_FALSE(install_builtin_tool_factory("fs_mv", make));
  EXPECT_FALSE(install_builtin_tool_factory("*", make));  // a row with its own factory
  EXPECT_FALSE(install_builtin_tool_factory("fs_move", nullptr));
  EXPECT_EQ(default_registry().lookup("fs_move"), nullptr);
  EXPECT_TRUE(install_builtin_tool_factory("fs_move", make));
  auto first = default_registry().lookup("fs_move");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->descriptor().title, "installed");
  EXPECT_NE(default_registry().lookup("fs_move"), first);  // a new object per registry
  EXPECT_EQ(default_registry().lookup("fs_mv"), nullptr);
}

TEST(Finalizers, SetPerRoleWithOptionalStepReader) {
  using tool_runtime_core::finalizers::FinalizerSet;
  using tool_runtime_core::finalizers::finalizers_for;
  const std::vector<std::pair<std::string, FinalizerSet>> cases = {
      {"writer", {"Fw", "Fk"}},          {"researcher", {"Im"}}, {"governance", {"Fm", "Fd", "Fk", "Im"}},
      {"summarizer", {}},                {"assistant", {"Im", "If"}}, {"Writer", {"Im"}}, {"", {"Im"}}};
  for (const auto& [role, expected] : cases) {
    EXPECT_EQ(finalizers_for(role, false), expected) << role;
    FinalizerSet with_reader = expected;
    with_reader.insert("Px");
    EXPECT_EQ(finalizers_for(role, true), with_reader) << role;
  }
}

}  // namespace
}  // namespace kyv::tool_runtime
