#include "ai_client/make_tool.h"

#include <utility>

namespace kyv::ai_client {

ToolDefinition make_tool(std::string_view name, std::string_view description,
                         SortedJson parameters) {
  ToolDefinition tool;
  tool.function.name = std::string(name);
  tool.function.description = std::string(description);
  tool.function.parameters = std::move(parameters);
  return tool;
}

void to_json(Json& out, const ToolDefinition& tool) {
  Json function = Json::object();
  function["name"] = tool.function.name;
  function["description"] = tool.function.description;
  // Converting copies the sorted objects member by member, so the schema's
  // key order survives in the ordered request.
  function["parameters"] = Json(tool.function.parameters);
  if (tool.function.strict) function["strict"] = *tool.function.strict;
  out = Json::object();
  out["type"] = tool.type;
  out["function"] = std::move(function);
}

}  // namespace kyv::ai_client
