// The tool listing shown by the front end and served at GET /api/tools: one
// row per catalogue entry, then one per tool that a plug-in registered.
#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "tools_config/surface_meta.h"

namespace kyv::http_api {
class HttpServer;
struct HttpRequest;
struct HttpResponse;
}  // namespace kyv::http_api

namespace kyv::tools_config {

// One row of the listing. The command writes these members in their order,
// then the display fields.
struct ToolConfigOut : ToolSurfaceFields {
  std::string id;
  std::string name;  // == id
  std::string description;
  std::string category;         // "plugin_wasm" for plug-in tools
  bool default_ = false;        // "default": in the runtime default set
  bool umbrella = false;        // always false
  std::vector<std::string> actions;  // the values of an "action" enum, if the schema has one

  bool operator==(const ToolConfigOut&) const = default;
};

// The listing: the 76 catalogue rows in catalogue order, then one row per
// registered plug-in tool in ascending id order. A plug-in tool that shares an
// id with a catalogue entry is listed twice, never merged.
std::vector<ToolConfigOut> get_tools_config();

// A row as JSON: `Json` keeps the declared member order (the command's
// reply), `SortedJson` puts the keys in ascending order (the HTTP body).
void to_json(Json& out, const ToolConfigOut& row);
void to_json(SortedJson& out, const ToolConfigOut& row);

// GET /api/tools: 200 with the listing, keys of each row in ascending order.
http_api::HttpResponse list_tools(const http_api::HttpRequest& request);

// Adds GET /api/tools (open: no token) to the loopback server.
void register_routes(http_api::HttpServer& server);

}  // namespace kyv::tools_config
