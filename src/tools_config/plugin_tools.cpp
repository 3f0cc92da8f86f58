#include "tools_config/plugin_tools.h"

#include <fmt/format.h>

#include "tools_config/wasm_plugin_registry.h"

namespace kyv::tools_config {
namespace {

SortedJson typed(std::string_view type, std::string_view description) {
  return {{"type", type}, {"description", description}};
}

// A property that accepts two types; their order is part of the schema.
SortedJson two_typed(std::string_view first, std::string_view second,
                     std::string_view description) {
  return {{"type", SortedJson::array({first, second})}, {"description", description}};
}

}  // namespace

SortedJson wasm_plugin_tool_parameters() {
  SortedJson properties = SortedJson::object();
  properties["action"] = typed("string", "插件 action 名称（仅当 skill 使用 action 协议时）。");
  properties["op"] = typed("string", "插件操作名（仅当 skill 使用 op 协议时）。");
  properties["limit"] = two_typed("string", "number", "列表条数上限（可选）");
  properties["offset"] = two_typed("string", "number", "分页偏移（可选）");
  properties["query"] = typed("string", "搜索关键词（可选）");
  properties["plan_id"] = typed("string", "插件内部计划标识（可选）");
  properties["library_path"] = typed("string", "资料库相对路径（可选）");
  properties["content"] = typed("string", "正文内容（可选）");
  properties["force"] = two_typed("boolean", "string", "是否强制执行（可选）");
  properties["text"] = typed("string", "待解析文本（可选）");
  properties["paths"] = {{"type", "array"},
                         {"description", "路径列表（可选）"},
                         {"items", {{"type", "string"}}}};
  properties["title"] = typed("string", "标题（可选）");
  properties["audience"] = typed("string", "目标受众（可选）");
  properties["pages"] = two_typed("integer", "string", "页数（可选）");
  properties["requirements_text"] = typed("string", "需求正文（可选）");
  properties["feed_id"] = typed("string", "Feed 标识（可选）");
  properties["entry_ids"] = typed("string", "条目 id 列表，逗号分隔（可选）");
  properties["is_read"] = two_typed("string", "boolean", "是否已读筛选（可选）");
  properties["is_favorite"] = two_typed("string", "boolean", "是否收藏筛选（可选）");
  properties["url"] = typed("string", "URL（可选）");

  SortedJson schema = SortedJson::object();
  schema["type"] = "object";
  schema["description"] = "WASM 插件 ABI v1：传入 JSON 对象；按对应插件 skill 使用 action 或 op 作为操作名。";
  schema["properties"] = std::move(properties);
  schema["anyOf"] = SortedJson::array({
      {{"required", SortedJson::array({"action"})}},
      {{"required", SortedJson::array({"op"})}},
  });
  return schema;
}

std::optional<ai_client::ToolDefinition> make_wasm_plugin_tool(std::string_view name) {
  std::shared_ptr<const tool_runtime_core::Tool> tool = wasm_plugin_registry::lookup(name);
  if (!tool) return std::nullopt;
  const tool_runtime_core::ToolDescriptor& descriptor = tool->descriptor();
  return ai_client::make_tool(
      descriptor.name,
      fmt::format("{}。传入 JSON 对象；操作判别键严格沿用插件 skill 中的 action 或 op 示例，其他参数也以 skill 为准。",
                  descriptor.description),
      wasm_plugin_tool_parameters());
}

ai_client::ToolDefinition make_request_handoff_tool(std::span<const std::string> role_ids) {
  SortedJson roles = SortedJson::array();
  for (const std::string& id : role_ids) roles.push_back(id);

  SortedJson properties = SortedJson::object();
  properties["targetRole"] = {{"type", "string"},
                              {"description", "Role that should handle the remaining focused task."},
                              {"enum", std::move(roles)}};
  properties["goal"] = {
      {"type", "string"},
      {"description", "Focused remaining task; do not repeat the full user conversation."}};
  properties["reason"] = {
      {"type", "string"},
      {"description", "Why the current role cannot safely or correctly finish it."}};

  SortedJson schema = SortedJson::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  schema["required"] = SortedJson::array({"targetRole", "goal", "reason"});
  schema["additionalProperties"] = false;
  return ai_client::make_tool(
      "Hr",
      "Request a handoff when the delegated task is outside your role. This only returns a "
      "request to the assistant coordinator; it never dispatches another role directly.",
      std::move(schema));
}

}  // namespace kyv::tools_config
