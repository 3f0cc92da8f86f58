// Display metadata and contexts of tool ids.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

constexpr ToolSurfaceMeta kKa = {"information", "local_knowledge", "entry", "默认检索",
                                 "默认综合检索本地知识库，传 q 即可。"};
constexpr ToolSurfaceMeta kPlugin = {"plugin", "partner_wasm", "wasm", "伙伴 WASM 工具",
                                     "插件 zip 注册的 WASM 工具（JSON 入出 ABI v1）。"};

ToolSurfaceMeta fallback(std::string_view domain) {
  return {domain, "specialized_misc", "specialized", "未分类工具", ""};
}

TEST(ToolSurfaceMeta, KnownIdsPluginNamesAndFallback) {
  struct Case {
    std::string id, category;
    ToolSurfaceMeta want;
  };
  const std::vector<Case> cases = {
      {"Ka", "information", kKa},
      {"Ka", "plugin_wasm", kKa},  // a known id ignores the category
      {"Ka", "", kKa},
      {"wasm_plugin__", "plan", kPlugin},  // the bare 13-byte prefix
      {"wasm_plugin__acme__search", "", kPlugin},
      {"wasm_plugin_", "plan", fallback("orchestration")},  // 12 bytes
      {"WASM_PLUGIN__x", "", fallback("workspace")},
      {"Pg", "plan", fallback("orchestration")},
      {"Pg", "", fallback("workspace")},
      {"Px", "plugin_wasm", fallback("workspace")},
      {"ka", "information", fallback("information")},
      {"Ka ", "memory", fallback("memory")},
      {"", "user_input", fallback("interaction")},
      {"Hr", "governance", fallback("governance")},
      {"live_feed_query", "plugin_demo", fallback("workspace")},
      {"X", "Plan", fallback("workspace")},  // categories compare exactly
  };
  for (const Case& c : cases)
    EXPECT_EQ(tool_surface_meta(c.id, c.category), c.want) << "'" << c.id << "' / " << c.category;
}

TEST(ToolSurfaceMeta, SpotChecksOfTheKnownTable) {
  EXPECT_EQ(tool_surface_meta("Py", ""),
            (ToolSurfaceMeta{"orchestration", "task_planning", "entry", "IM 待确认计划·批准并执行",
                             "仅在外部 IM 桥接会话且已登记待确认 planId 时可用：将 proposed "
                             "计划批准并启动执行。"}));
  EXPECT_EQ(tool_surface_meta("Xs", "shell"),
            (ToolSurfaceMeta{"workspace", "shell_exec", "specialized", "Shell 执行",
                             "在本地终端执行命令并返回结果（Windows/macOS/Linux 跨平台）。"}));
  EXPECT_EQ(tool_surface_meta("Tq", "").capabilityDomain, "governance");
  EXPECT_EQ(tool_surface_meta("Mp", "").capabilityId, "conversation_profile");
  // The eight plan readers share one name and summary.
  for (const char* id : {"Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps", "Pb"})
    EXPECT_EQ(tool_surface_meta(id, ""), tool_surface_meta("Pp", "")) << id;
  // Every catalogue id except Pg and the two live-feed tools has its own row.
  int unknown = 0;
  for (const ToolEntry& e : catalogue_entries())
    if (tool_surface_meta(e.id, e.category).displayNameZh == "未分类工具") ++unknown;
  EXPECT_EQ(unknown, 3);
}

TEST(ToolContexts, EveryCatalogueIdMatchesTheContextsTable) {
  const std::vector<std::string> all = {"rag_chat", "plan_step", "governance"};
  const std::vector<std::string> chat_step = {"rag_chat", "plan_step"};
  const std::map<std::string, std::vector<std::string>> table = [&] {
    std::map<std::string, std::vector<std::string>> m;
    for (const char* id : {"Ka", "Kr", "Kc", "Kt", "Kd", "Km", "Ts", "Tr", "Hl", "Hc",
                           "Hd", "Fl", "Fk", "Fm", "Fd", "Es", "Ec", "Eu", "Ep", "Er"})
      m[id] = all;
    for (const char* id :
         {"Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc", "Io", "Im", "Tk", "Iv",
          "If", "Os", "Od", "Ou", "Or", "Vl", "Vr", "Vs", "Vw", "Vp", "live_feed_query",
          "live_feed_task_demo", "Pf", "Pl", "Pp", "Ph", "Pm", "Pw", "Po", "Pn", "Ps",
          "Pb", "C", "Sl", "Sg", "Sp", "Sr", "Sc", "Sd", "Sh", "D", "Fe", "Fr", "Fw", "Xs"})
      m[id] = chat_step;
    m["Vi"] = {"rag_chat"};
    m["Pg"] = {"plan_step"};
    for (const char* id : {"Tq", "Tc", "Tu", "Tp", "Td"}) m[id] = {"governance"};
    m["T"] = {};
    m["Mp"] = {};
    return m;
  }();
  ASSERT_EQ(table.size(), 76u);
  for (const ToolEntry& e : catalogue_entries()) {
    auto it = table.find(e.id);
    ASSERT_NE(it, table.end()) << e.id;
    EXPECT_EQ(get_tool_contexts(e.id), it->second) << e.id;
  }
}

TEST(ToolContexts, IdsOutsideTheCatalogue) {
  const std::vector<std::string> none;
  EXPECT_EQ(get_tool_contexts("Py"), none);
  EXPECT_EQ(get_tool_contexts("Px"), none);
  EXPECT_EQ(get_tool_contexts(""), none);
  EXPECT_EQ(get_tool_contexts("ka"), none);
  EXPECT_EQ(get_tool_contexts("wasm_plugin_"), none);
  const std::vector<std::string> plugin = {"rag_chat", "plan_step"};
  EXPECT_EQ(get_tool_contexts("wasm_plugin__"), plugin);
  EXPECT_EQ(get_tool_contexts("wasm_plugin__a__t"), plugin);
}

TEST(PluginToolName, PrefixTest) {
  EXPECT_TRUE(is_wasm_plugin_tool_name("wasm_plugin__"));
  EXPECT_TRUE(is_wasm_plugin_tool_name("wasm_plugin__x__y"));
  EXPECT_FALSE(is_wasm_plugin_tool_name("wasm_plugin_x"));
  EXPECT_FALSE(is_wasm_plugin_tool_name("WASM_PLUGIN__x"));
  EXPECT_FALSE(is_wasm_plugin_tool_name(" wasm_plugin__x"));
  EXPECT_FALSE(is_wasm_plugin_tool_name(""));
}

}  // namespace
}  // namespace kyv::tools_config
