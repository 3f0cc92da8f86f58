// Plug-in tool definitions and the handoff tool `Hr`.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_plugin_tool.h"
#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

using testing::ScopedPluginTool;
using Strings = std::vector<std::string>;

constexpr std::string_view kPluginDescriptionTail =
    "。传入 JSON 对象；操作判别键严格沿用插件 skill 中的 action 或 op 示例，其他参数也以 skill 为准。";

// Key order as serialised (the order a model sees).
Strings serialised_keys(const SortedJson& object) {
  const Json reparsed = Json::parse(dump_compact(object));
  Strings keys;
  for (auto it = reparsed.begin(); it != reparsed.end(); ++it) keys.push_back(it.key());
  return keys;
}

TEST(PluginToolParameters, SerialisedShape) {
  const SortedJson schema = wasm_plugin_tool_parameters();
  EXPECT_EQ(serialised_keys(schema), (Strings{"anyOf", "description", "properties", "type"}));
  EXPECT_EQ(serialised_keys(schema["properties"]),
            (Strings{"action", "audience", "content", "entry_ids", "feed_id", "force",
                     "is_favorite", "is_read", "library_path", "limit", "offset", "op", "pages",
                     "paths", "plan_id", "query", "requirements_text", "text", "title", "url"}));
  EXPECT_EQ(dump_compact(schema["anyOf"]), R"([{"required":["action"]},{"required":["op"]}])");
  EXPECT_FALSE(schema.contains("required"));
  EXPECT_FALSE(schema.contains("additionalProperties"));
  EXPECT_EQ(schema["type"], "object");

  // Two-type properties keep their own order of the two names.
  struct Case {
    const char* property;
    SortedJson type;
  };
  const std::vector<Case> types = {
      {"limit", {"string", "number"}},    {"offset", {"string", "number"}},
      {"is_read", {"string", "boolean"}}, {"is_favorite", {"string", "boolean"}},
      {"force", {"boolean", "string"}},   {"pages", {"integer", "string"}},
      {"entry_ids", "string"},            {"paths", "array"},
  };
  for (const Case& c : types) EXPECT_EQ(schema["properties"][c.property]["type"], c.type) << c.property;
  EXPECT_EQ(dump_compact(schema["properties"]["paths"]),
            R"({"description":"路径列表（可选）","items":{"type":"string"},"type":"array"})");
  for (const auto& [name, property] : schema["properties"].items()) {
    EXPECT_TRUE(property.contains("type")) << name;
    EXPECT_TRUE(property["description"].is_string()) << name;
  }
}

TEST(PluginTool, BuiltFromTheRegisteredDescriptor) {
  // The descriptor's name wins over the key the tool was asked by.
  ScopedPluginTool search("wasm_plugin__acme__search",
                          {"wasm_plugin__acme__search_v2", "搜索", "Acme 搜索", "plugin_wasm"});
  ScopedPluginTool blank("wasm_plugin__acme__blank",
                         {"wasm_plugin__acme__blank", "空", "", "plugin_wasm"});

  auto tool = make_wasm_plugin_tool("wasm_plugin__acme__search");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->type, "function");
  EXPECT_EQ(tool->function.name, "wasm_plugin__acme__search_v2");
  EXPECT_EQ(tool->function.description, "Acme 搜索" + std::string(kPluginDescriptionTail));
  EXPECT_EQ(tool->function.parameters, wasm_plugin_tool_parameters());
  EXPECT_FALSE(tool->function.strict);

  auto empty = make_wasm_plugin_tool("wasm_plugin__acme__blank");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->function.description, kPluginDescriptionTail);
  EXPECT_EQ(empty->function.parameters, tool->function.parameters);
}

TEST(PluginTool, UnknownNamesGiveNothing) {
  ScopedPluginTool bare("wasm_plugin__", {"wasm_plugin__", "裸", "bare", "plugin_wasm"});
  EXPECT_TRUE(make_wasm_plugin_tool("wasm_plugin__"));
  for (const char* name : {"wasm_plugin__acme__gone", "wasm_plugin___", "WASM_PLUGIN__", ""})
    EXPECT_FALSE(make_wasm_plugin_tool(name)) << name;
}

TEST(HandoffTool, TargetRoleEnumFollowsTheIdsGiven) {
  struct Case {
    Strings roles;
    const char* enum_text;
  };
  const std::vector<Case> cases = {
      {{"writer", "researcher"}, R"(["writer","researcher"])"},
      {{}, "[]"},
      {{"writer", " writer", "writer"}, R"(["writer"," writer","writer"])"},
  };
  for (const Case& c : cases) {
    const ai_client::ToolDefinition hr = make_request_handoff_tool(c.roles);
    EXPECT_EQ(hr.function.name, "Hr");
    EXPECT_EQ(dump_compact(hr.function.parameters["properties"]["targetRole"]["enum"]), c.enum_text);
  }

  const std::vector<std::string> roles = {"writer"};
  const ai_client::ToolDefinition hr = make_request_handoff_tool(roles);
  EXPECT_EQ(hr.function.description,
            "Request a handoff when the delegated task is outside your role. This only returns a "
            "request to the assistant coordinator; it never dispatches another role directly.");
  EXPECT_EQ(
      dump_compact(hr.function.parameters),
      R"({"additionalProperties":false,"properties":{"goal":{"description":"Focused remaining task; do not repeat the full user conversation.","type":"string"},)"
      R"("reason":{"description":"Why the current role cannot safely or correctly finish it.","type":"string"},)"
      R"("targetRole":{"description":"Role that should handle the remaining focused task.","enum":["writer"],"type":"string"}},)"
      R"("required":["targetRole","goal","reason"],"type":"object"})");
}

}  // namespace
}  // namespace kyv::tools_config
