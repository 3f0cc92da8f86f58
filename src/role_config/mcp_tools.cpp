#include "role_config/mcp_tools.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>

#include "core/json_parse.h"
#include "core/log.h"
#include "role_config/lookup.h"

namespace kyv::role_config {
namespace {

using SteadyClock = std::chrono::steady_clock;

struct McpToolSchemaCacheEntry {
  std::string fingerprint;
  std::vector<CachedMcpToolSchema> schemas;
  SteadyClock::time_point stored_at;
};

struct SchemaCache {
  std::mutex mu;
  std::map<std::string, McpToolSchemaCacheEntry, std::less<>> entries;  // guarded by mu
  std::function<SteadyClock::time_point()> clock;                       // guarded by mu
};

SchemaCache& MCP_TOOL_SCHEMA_CACHE() {
  static SchemaCache cache;
  return cache;
}

SteadyClock::time_point cache_now(SchemaCache& cache) { return cache.clock ? cache.clock() : SteadyClock::now(); }

bool valid_function_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<CachedMcpToolSchema> build_tool(std::string_view server_id, const Json& element) {
  if (!element.is_object()) return std::nullopt;
  auto name = element.find("name");
  if (name == element.end() || !name->is_string()) return std::nullopt;
  CachedMcpToolSchema schema;
  schema.tool_name = name->get<std::string>();
  auto description = element.find("description");
  const std::string given = description != element.end() && description->is_string() ? description->get<std::string>()
                                                                                      : std::string();
  const std::string described = hook::enrich_tool_description(server_id, schema.tool_name, given);
  SortedJson parameters;
  if (auto input = element.find("inputSchema"); input != element.end()) {
    Json copy = *input;
    strip_json_marks(copy);
    parameters = parse_json_sorted(dump_compact(copy)).value_or(SortedJson::object());
  } else {
    parameters = SortedJson{{"type", "object"}, {"properties", SortedJson::object()}};
  }
  schema.definition =
      ai_client::make_tool(fmt::format("mcp__{}__{}", server_id, schema.tool_name), described, std::move(parameters));
  return schema;
}

// The server's tools for this call, or nothing (its line already written).
std::optional<std::vector<CachedMcpToolSchema>> server_tools(const AppHandle& app, const std::string& server_id) {
  auto record = hook::get_mcp_server_entry(app, server_id);
  if (!record || record->value("enabled", true) == false) {
    log::raw(fmt::format("[role_config] MCP server '{}' missing or disabled, skip tool injection", server_id));
    return std::nullopt;
  }
  const bool repaired = hook::repair_media_store_entry(app, *record);
  if (repaired) hook::persist_mcp_server(app, *record);
  if (record->value("catalogId", Json()) == "official:vantrel-media-library") {
    if (auto prepared = hook::prepare_media_store_before_connect(app, *record); !prepared) {
      log::raw(fmt::format("[role_config] RidorIdeda MCP sandbox install failed for '{}': {}", server_id,
                           prepared.error()));
      return std::nullopt;
    }
  }
  const bool connected = hook::mcp_connection_status(app, server_id) == "connected";
  if (!connected || repaired) {
    if (auto r = hook::mcp_connect_and_initialize(app, *record, connected && repaired); !r) {
      log::raw(fmt::format("[role_config] MCP connect for server '{}' failed: {}", server_id, r.error()));
      return std::nullopt;
    }
  }
  const std::string fingerprint = mcp_server_schema_fingerprint(*record);
  if (connected && !repaired) {
    if (auto cached = cached_mcp_tools(server_id, fingerprint, true)) {
      log::raw(fmt::format("[role_config] MCP schema cache hit server='{}'", server_id));
      return cached;
    }
  }
  auto listed = hook::mcp_list_tools(app, server_id);
  if (!listed) {
    if (auto stale = cached_mcp_tools(server_id, fingerprint, false)) {
      log::raw(fmt::format("[role_config] MCP list_tools for server '{}' failed; using stale schema cache: {}",
                           server_id, listed.error()));
      return stale;
    }
    log::raw(fmt::format("[role_config] MCP list_tools for server '{}' failed: {}", server_id, listed.error()));
    return std::nullopt;
  }
  const Json* array = nullptr;
  if (listed->is_object()) {
    if (auto it = listed->find("tools"); it != listed->end() && it->is_array()) array = &*it;
  }
  if (!array) {
    log::raw(fmt::format("[role_config] MCP server '{}' returned no tools array", server_id));
    return std::nullopt;
  }
  std::vector<CachedMcpToolSchema> schemas;
  for (const Json& element : *array) {
    if (auto tool = build_tool(server_id, element)) schemas.push_back(std::move(*tool));
  }
  store_mcp_tools(server_id, fingerprint, schemas);
  return schemas;
}

}  // namespace

std::string mcp_server_schema_fingerprint(const McpServerRecord& record) { return dump_compact(record); }

std::optional<std::vector<CachedMcpToolSchema>> cached_mcp_tools(std::string_view server_id,
                                                                 std::string_view fingerprint, bool require_fresh) {
  SchemaCache& cache = MCP_TOOL_SCHEMA_CACHE();
  std::lock_guard lock(cache.mu);
  auto it = cache.entries.find(server_id);
  if (it == cache.entries.end() || it->second.fingerprint != fingerprint) return std::nullopt;
  if (require_fresh) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(cache_now(cache) - it->second.stored_at);
    if (age >= kMcpToolSchemaFreshFor) return std::nullopt;
  }
  return it->second.schemas;
}

void store_mcp_tools(std::string_view server_id, std::string fingerprint, std::vector<CachedMcpToolSchema> schemas) {
  SchemaCache& cache = MCP_TOOL_SCHEMA_CACHE();
  std::lock_guard lock(cache.mu);
  cache.entries[std::string(server_id)] =
      McpToolSchemaCacheEntry{std::move(fingerprint), std::move(schemas), cache_now(cache)};
}

void set_mcp_cache_clock_for_tests(std::function<SteadyClock::time_point()> clock) {
  SchemaCache& cache = MCP_TOOL_SCHEMA_CACHE();
  std::lock_guard lock(cache.mu);
  cache.clock = std::move(clock);
}

void clear_mcp_tool_schema_cache_for_tests() {
  SchemaCache& cache = MCP_TOOL_SCHEMA_CACHE();
  std::lock_guard lock(cache.mu);
  cache.entries.clear();
}

tools_config::ToolDefinitions inject_mcp_tools_for_role(const AppHandle& app, const std::optional<std::string>& role_id,
                                                       tools_config::ToolDefinitions tools) {
  if (!role_id) return tools;
  const auto role = get_role_def(app, *role_id);
  if (!role || !role->mcp_server_ids || role->mcp_server_ids->empty()) return tools;
  if (!hook::has_mcp_manager(app)) return tools;
  std::set<std::string, std::less<>> taken;
  for (const auto& tool : tools) taken.insert(tool.function.name);
  hook::mcp_set_app_handle(app);

  for (const std::string& server_id : *role->mcp_server_ids) {
    auto schemas = server_tools(app, server_id);
    if (!schemas) continue;
    size_t appended = 0;
    for (CachedMcpToolSchema& schema : *schemas) {
      const std::string& function_name = schema.definition.function.name;
      if (taken.contains(schema.tool_name) || taken.contains(function_name)) continue;
      if (!valid_function_name(function_name)) {
        log::raw(fmt::format("[role_config] MCP tool '{}' of server '{}' skipped: invalid function name",
                             schema.tool_name, server_id));
        continue;
      }
      taken.insert(function_name);
      tools.push_back(std::move(schema.definition));
      ++appended;
    }
    if (appended > 0) {
      log::raw(fmt::format("[role_config] injected {} MCP tools from server '{}'", appended, server_id));
    }
  }
  return tools;
}

}  // namespace kyv::role_config
