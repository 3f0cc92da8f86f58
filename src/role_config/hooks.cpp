#include "role_config/hooks.h"

#include "core/hooks.h"

namespace kyv::role_config {

Hooks hooks() { return hook_slots<Hooks>().get(); }

void update_hooks(const std::function<void(Hooks&)>& edit) { hook_slots<Hooks>().update(edit); }

namespace hook {

using App = doc_store::AppHandle;

constexpr std::string_view kNoMcpClient = "MCP client is not available in this build";

Result<std::string> create_skill_for_role(const App& app, std::string_view role_id, std::string_view title) {
  auto slot = hooks().create_skill_for_role;
  if (!slot) return fail("prompt skills are not available in this build");
  return slot(app, role_id, title);
}

Result<bool> remove_custom_skill_for_role(const App& app, std::string_view role_id) {
  auto slot = hooks().remove_custom_skill_for_role;
  return slot ? slot(app, role_id) : Result<bool>(false);
}

std::optional<std::string> get_published_skill_text(const App& app, std::string_view skill_id) {
  auto slot = hooks().get_published_skill_text;
  return slot ? slot(app, skill_id) : std::nullopt;
}

std::optional<std::string> get_external_skill_content(const App& app, std::string_view id) {
  auto slot = hooks().get_external_skill_content;
  return slot ? slot(app, id) : std::nullopt;
}

Result<std::vector<PluginContributionRecord>> read_plugins_contributions_file(const App& app) {
  auto slot = hooks().read_plugins_contributions_file;
  return slot ? slot(app) : Result<std::vector<PluginContributionRecord>>(std::vector<PluginContributionRecord>{});
}

PluginConfigStatus config_status_for_path(const std::filesystem::path& user_config, const PluginConfigSpec& spec) {
  if (auto slot = hooks().config_status_for_path) return slot(user_config, spec);
  // An empty configuration defines no key: every required key is missing.
  PluginConfigStatus status;
  status.user_config_path = user_config.string();
  status.default_config_rel = spec.default_file;
  status.required_keys = spec.required_keys;
  status.missing_required_keys = spec.required_keys;
  return status;
}

Result<Json> parse_config_payload(std::string_view text) {
  auto slot = hooks().parse_config_payload;
  if (!slot) return fail("plug-in configuration is not available in this build");
  return slot(text);
}

tools_config::ToolDefinitions get_agent_builder_exclusive_tools() {
  auto slot = hooks().get_agent_builder_exclusive_tools;
  return slot ? slot() : tools_config::ToolDefinitions{};
}

std::string append_usage_guidance_after_system(std::string_view system, const std::vector<std::string>& server_ids) {
  auto slot = hooks().append_usage_guidance_after_system;
  return slot ? slot(system, server_ids) : std::string(system);
}

bool repair_media_store_entry(const App& app, McpServerRecord& record) {
  auto slot = hooks().repair_media_store_entry;
  return slot ? slot(app, record) : false;
}

Result<void> prepare_media_store_before_connect(const App& app, const McpServerRecord& record) {
  auto slot = hooks().prepare_media_store_before_connect;
  return slot ? slot(app, record) : ok();
}

std::string enrich_tool_description(std::string_view server_id, std::string_view tool_name,
                                    std::string_view description) {
  auto slot = hooks().enrich_tool_description;
  return slot ? slot(server_id, tool_name, description) : std::string(description);
}

std::optional<McpServerRecord> get_mcp_server_entry(const App& app, std::string_view server_id) {
  auto slot = hooks().get_mcp_server_entry;
  return slot ? slot(app, server_id) : std::nullopt;
}

void persist_mcp_server(const App& app, const McpServerRecord& record) {
  if (auto slot = hooks().persist_mcp_server) (void)slot(app, record);
}

bool has_mcp_manager(const App& app) {
  auto slot = hooks().has_mcp_manager;
  return slot ? slot(app) : false;
}

void mcp_set_app_handle(const App& app) {
  if (auto slot = hooks().mcp_set_app_handle) slot(app);
}

std::optional<std::string> mcp_connection_status(const App& app, std::string_view server_id) {
  auto slot = hooks().mcp_connection_status;
  return slot ? slot(app, server_id) : std::nullopt;
}

Result<void> mcp_connect_and_initialize(const App& app, const McpServerRecord& record, bool restart) {
  auto slot = hooks().mcp_connect_and_initialize;
  return slot ? slot(app, record, restart) : fail(std::string(kNoMcpClient));
}

Result<Json> mcp_list_tools(const App& app, std::string_view server_id) {
  auto slot = hooks().mcp_list_tools;
  return slot ? slot(app, server_id) : fail(std::string(kNoMcpClient));
}

}  // namespace hook
}  // namespace kyv::role_config
