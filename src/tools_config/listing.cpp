#include "tools_config/listing.h"

#include <utility>

#include "http_api/server.h"
#include "tools_config/catalogue.h"
#include "tools_config/surface_meta.h"
#include "tools_config/tool_ids.h"
#include "tools_config/wasm_plugin_registry.h"

namespace kyv::tools_config {
namespace {

constexpr std::string_view kPluginCategory = "plugin_wasm";

// The string members of parameters.properties.action.enum, in order; a
// missing or mistyped step on that path gives none.
std::vector<std::string> actions_of(const SortedJson& parameters) {
  std::vector<std::string> actions;
  if (!parameters.is_object()) return actions;
  auto properties = parameters.find("properties");
  if (properties == parameters.end() || !properties->is_object()) return actions;
  auto action = properties->find("action");
  if (action == properties->end() || !action->is_object()) return actions;
  auto values = action->find("enum");
  if (values == action->end() || !values->is_array()) return actions;
  for (const SortedJson& value : *values)
    if (value.is_string()) actions.push_back(value.get<std::string>());
  return actions;
}

template <class J>
void write_row(J& out, const ToolConfigOut& row) {
  out = J::object();
  out["id"] = row.id;
  out["name"] = row.name;
  out["description"] = row.description;
  out["category"] = row.category;
  out["default"] = row.default_;
  out["umbrella"] = row.umbrella;
  out["actions"] = row.actions;
  write_surface_fields(out, row);
}

}  // namespace

std::vector<ToolConfigOut> get_tools_config() {
  std::span<const ToolEntry> entries = catalogue_entries();
  std::vector<wasm_plugin_registry::ToolConfigRow> plugins =
      wasm_plugin_registry::list_wasm_plugin_tool_config_rows();

  std::vector<ToolConfigOut> rows;
  rows.reserve(entries.size() + plugins.size());
  for (const ToolEntry& entry : entries) {
    ToolConfigOut& row = rows.emplace_back();
    row.id = entry.id;
    row.name = entry.name;
    row.description = entry.description;
    row.category = entry.category;
    row.default_ = contains_tool_id(RUNTIME_BASE_TOOL_IDS, entry.id);
    row.actions = actions_of(entry.parameters);
    copy_surface_meta(row, tool_surface_meta(entry.id, entry.category));
    row.contexts = get_tool_contexts(entry.id);
  }
  for (auto& plugin : plugins) {
    ToolConfigOut& row = rows.emplace_back();
    row.id = plugin.id;
    row.name = plugin.id;
    row.description = std::move(plugin.description);
    row.category = kPluginCategory;
    copy_surface_meta(row, tool_surface_meta(plugin.id, kPluginCategory));
    row.displayNameZh = std::move(plugin.display_name);
    row.contexts = get_tool_contexts(plugin.id);
  }
  return rows;
}

void to_json(Json& out, const ToolConfigOut& row) { write_row(out, row); }
void to_json(SortedJson& out, const ToolConfigOut& row) { write_row(out, row); }

http_api::HttpResponse list_tools(const http_api::HttpRequest&) {
  SortedJson rows = SortedJson::array();
  for (const ToolConfigOut& row : get_tools_config()) rows.push_back(row);
  // The ordered copy keeps the sorted key order of every row.
  return http_api::HttpResponse::json(200, Json(rows));
}

void register_routes(http_api::HttpServer& server) {
  server.add_route("GET", "/api/tools", list_tools);
}

}  // namespace kyv::tools_config
