// Slots through which the roles reach subsystems built elsewhere: prompt
// skills, the plug-in loader and its configuration, the agent-creation
// assistant, the hub's media services and the tool-server (MCP) client and
// registry. Start-up (or the owning module) fills them; tests install fakes.
//
// An empty slot answers as a system without that subsystem would:
//   create_skill_for_role                 "prompt skills are not available in this build"
//   remove_custom_skill_for_role          removes nothing (false)
//   get_published_skill_text              none
//   get_external_skill_content            none
//   read_plugins_contributions_file       no records
//   config_status_for_path                the status of an empty configuration file
//   parse_config_payload                  "plug-in configuration is not available in this build"
//   get_agent_builder_exclusive_tools     no tools
//   append_usage_guidance_after_system    the text unchanged
//   has_mcp_manager                       false (no tool-server tools are added)
//   get_mcp_server_entry                  none
//   persist_mcp_server                    nothing
//   repair_media_store_entry              false
//   prepare_media_store_before_connect    success
//   enrich_tool_description               the description unchanged
//   the connection slots                  no connection, "MCP client is not available in this build"
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"
#include "tools_config/selection.h"

namespace kyv::role_config {

// What the configuration check builds: the required dotted keys and the
// package's default configuration file.
struct PluginConfigSpec {
  std::vector<std::string> required_keys;
  std::optional<std::string> default_file;
};

// The configuration status of a plug-in (the fields the roles read).
struct PluginConfigStatus {
  bool declared = true;
  std::optional<std::string> user_config_path;
  std::optional<std::string> default_config_rel;
  std::vector<std::string> required_keys;
  std::vector<std::string> missing_required_keys;
  std::optional<std::string> parse_error;
};
KYV_RECORD(PluginConfigStatus, KYV_FIELD(declared, "declared").or_default(),
           KYV_FIELD(user_config_path, "userConfigPath"), KYV_FIELD(default_config_rel, "defaultConfigRel"),
           KYV_FIELD(required_keys, "requiredKeys").or_default(),
           KYV_FIELD(missing_required_keys, "missingRequiredKeys").or_default(),
           KYV_FIELD(parse_error, "parseError").omit_if_none());

// One plug-in's entry of plugins/contributions.json (the fields the roles read).
struct PluginContributionRecord {
  std::string id;
  std::optional<PluginConfigStatus> config;
};
KYV_RECORD(PluginContributionRecord, KYV_FIELD(id, "id"), KYV_FIELD(config, "config"));

struct PluginsContributionFile {
  std::vector<PluginContributionRecord> plugins;
};
KYV_RECORD(PluginsContributionFile, KYV_FIELD(plugins, "plugins").or_default());

// A tool-server registry record, as the registry serialises it (its own keys
// in its own order; the roles read "id", "name", "enabled", "catalogId").
using McpServerRecord = Json;

struct Hooks {
  using App = doc_store::AppHandle;

  // Prompt skills.
  // The id of the skill made for the role ("custom/{role}"), or the error.
  std::function<Result<std::string>(const App&, std::string_view role_id, std::string_view title)>
      create_skill_for_role;
  // Whether a skill was removed, or the error.
  std::function<Result<bool>(const App&, std::string_view role_id)> remove_custom_skill_for_role;
  std::function<std::optional<std::string>(const App&, std::string_view skill_id)> get_published_skill_text;
  std::function<std::optional<std::string>(const App&, std::string_view external_skill_id)>
      get_external_skill_content;

  // Plug-in loader and external tools.
  std::function<Result<std::vector<PluginContributionRecord>>(const App&)> read_plugins_contributions_file;
  std::function<PluginConfigStatus(const std::filesystem::path& user_config, const PluginConfigSpec& spec)>
      config_status_for_path;
  // TOML configuration text -> JSON value.
  std::function<Result<Json>(std::string_view text)> parse_config_payload;

  // Agent-creation assistant: "Ag_preview", "Ag_inspectMcp", "Ag_propose".
  std::function<tools_config::ToolDefinitions()> get_agent_builder_exclusive_tools;

  // Hub media services.
  std::function<std::string(std::string_view system, const std::vector<std::string>& server_ids)>
      append_usage_guidance_after_system;
  std::function<bool(const App&, McpServerRecord& record)> repair_media_store_entry;
  std::function<Result<void>(const App&, const McpServerRecord& record)> prepare_media_store_before_connect;
  std::function<std::string(std::string_view server_id, std::string_view tool_name, std::string_view description)>
      enrich_tool_description;

  // Tool-server registry.
  std::function<std::optional<McpServerRecord>(const App&, std::string_view server_id)> get_mcp_server_entry;
  std::function<Result<void>(const App&, const McpServerRecord& record)> persist_mcp_server;

  // Tool-server client (the application's one connection manager).
  std::function<bool(const App&)> has_mcp_manager;
  std::function<void(const App&)> mcp_set_app_handle;
  // The server's connection status ("connected", ...), none without a record.
  std::function<std::optional<std::string>(const App&, std::string_view server_id)> mcp_connection_status;
  std::function<Result<void>(const App&, const McpServerRecord& record, bool restart)> mcp_connect_and_initialize;
  // The result value of "tools/list" (an object whose "tools" is the array).
  std::function<Result<Json>(const App&, std::string_view server_id)> mcp_list_tools;
};

Hooks hooks();
void update_hooks(const std::function<void(Hooks&)>& edit);

// The slots called with their empty-slot answers filled in.
namespace hook {
Result<std::string> create_skill_for_role(const doc_store::AppHandle& app, std::string_view role_id,
                                          std::string_view title);
Result<bool> remove_custom_skill_for_role(const doc_store::AppHandle& app, std::string_view role_id);
std::optional<std::string> get_published_skill_text(const doc_store::AppHandle& app, std::string_view skill_id);
std::optional<std::string> get_external_skill_content(const doc_store::AppHandle& app, std::string_view id);
Result<std::vector<PluginContributionRecord>> read_plugins_contributions_file(const doc_store::AppHandle& app);
PluginConfigStatus config_status_for_path(const std::filesystem::path& user_config, const PluginConfigSpec& spec);
Result<Json> parse_config_payload(std::string_view text);
tools_config::ToolDefinitions get_agent_builder_exclusive_tools();
std::string append_usage_guidance_after_system(std::string_view system, const std::vector<std::string>& server_ids);
bool repair_media_store_entry(const doc_store::AppHandle& app, McpServerRecord& record);
Result<void> prepare_media_store_before_connect(const doc_store::AppHandle& app, const McpServerRecord& record);
std::string enrich_tool_description(std::string_view server_id, std::string_view tool_name,
                                    std::string_view description);
std::optional<McpServerRecord> get_mcp_server_entry(const doc_store::AppHandle& app, std::string_view server_id);
void persist_mcp_server(const doc_store::AppHandle& app, const McpServerRecord& record);
bool has_mcp_manager(const doc_store::AppHandle& app);
void mcp_set_app_handle(const doc_store::AppHandle& app);
std::optional<std::string> mcp_connection_status(const doc_store::AppHandle& app, std::string_view server_id);
Result<void> mcp_connect_and_initialize(const doc_store::AppHandle& app, const McpServerRecord& record,
                                        bool restart);
Result<Json> mcp_list_tools(const doc_store::AppHandle& app, std::string_view server_id);
}  // namespace hook

}  // namespace kyv::role_config
