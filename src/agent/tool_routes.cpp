#include "agent/tool_routes.h"

#include <array>
#include <map>
#include <mutex>

#include "agent/file_arms.h"
#include "agent/tool_codes.h"
#include "agent/tool_user_choice.h"
#include "tools_config/runnable.h"
#include "tools_config/wasm_plugin_registry.h"

namespace kyv::agent {

namespace {

constexpr std::array<std::string_view, 4> kInternalNames = {"__i_m__", "__i_v__", "__i_f__", "__i_rich__"};

struct Table {
  std::mutex mu;
  std::map<std::string, CodeArm, std::less<>> arms;                  // guarded by mu
  std::map<std::string, InternalRoute, std::less<>> internal_routes;  // guarded by mu
  AgentBuilderRoute agent_builder;                                   // guarded by mu
  McpRoute mcp;                                                      // guarded by mu
  ToolRegistryProvider registry;                                     // guarded by mu
};

Table& table() {
  static Table* installed = [] {
    auto* t = new Table;
    // The executor's own arms.
    t->arms.emplace("Io", io_arm);
    t->arms.emplace("Fl", fl_arm);
    t->arms.emplace("Fk", fk_arm);
    t->arms.emplace("Fm", fm_arm);
    t->arms.emplace("Fd", fd_arm);
    return t;
  }();
  return *installed;
}

bool is_armable_code(std::string_view code) {
  return code == tool_codes::kDelegationCode || tool_codes::find_route_code(code) != nullptr ||
         tool_codes::find_second_table_code(code) != nullptr;
}

template <class T>
T copy_of(const T& slot) {
  std::lock_guard lock(table().mu);
  return slot;
}

}  // namespace

bool register_code_arm(std::string_view code, CodeArm arm) {
  if (!is_armable_code(code) || !arm) return false;
  std::lock_guard lock(table().mu);
  table().arms.insert_or_assign(std::string(code), std::move(arm));
  return true;
}

void unregister_code_arm(std::string_view code) {
  std::lock_guard lock(table().mu);
  if (auto it = table().arms.find(code); it != table().arms.end()) table().arms.erase(it);
}

std::vector<std::string> codes_without_arm() {
  std::vector<std::string> codes;
  for (const auto& row : tool_codes::route_codes()) codes.emplace_back(row.code);
  codes.emplace_back(tool_codes::kDelegationCode);
  for (const auto& row : tool_codes::second_table_codes()) codes.emplace_back(row.code);
  std::lock_guard lock(table().mu);
  std::erase_if(codes, [](const std::string& code) { return table().arms.contains(code); });
  return codes;
}

bool register_internal_route(std::string_view internal_name, InternalRoute route) {
  if (std::find(kInternalNames.begin(), kInternalNames.end(), internal_name) == kInternalNames.end() || !route)
    return false;
  std::lock_guard lock(table().mu);
  table().internal_routes.insert_or_assign(std::string(internal_name), std::move(route));
  return true;
}

void unregister_internal_route(std::string_view internal_name) {
  std::lock_guard lock(table().mu);
  if (auto it = table().internal_routes.find(internal_name); it != table().internal_routes.end())
    table().internal_routes.erase(it);
}

void register_agent_builder_route(AgentBuilderRoute route) {
  std::lock_guard lock(table().mu);
  table().agent_builder = std::move(route);
}

void register_mcp_route(McpRoute route) {
  std::lock_guard lock(table().mu);
  table().mcp = std::move(route);
}

void install_tool_registry_provider(ToolRegistryProvider provider) {
  std::lock_guard lock(table().mu);
  table().registry = std::move(provider);
}

std::optional<CodeArm> code_arm(std::string_view code) {
  std::lock_guard lock(table().mu);
  auto it = table().arms.find(code);
  if (it == table().arms.end()) return std::nullopt;
  return it->second;
}

std::optional<InternalRoute> internal_route(std::string_view internal_name) {
  std::lock_guard lock(table().mu);
  auto it = table().internal_routes.find(internal_name);
  if (it == table().internal_routes.end()) return std::nullopt;
  return it->second;
}

bool tool_can_run(std::string_view tool_name) {
  const std::string canonical = tool_codes::canonical_tool_name(tool_name);
  if (canonical == tool_codes::kTechCardFormCode) return code_arm("Ts") || code_arm("Tr");
  if (is_armable_code(canonical)) return code_arm(canonical).has_value();
  if (tool_codes::is_agent_builder_name(canonical)) return static_cast<bool>(agent_builder_route());
  if (canonical.starts_with("mcp__")) return canonical.size() > 5 && static_cast<bool>(mcp_route());
  if (tool_codes::is_builtin_long_name(canonical)) {
    auto lookup = tool_registry_provider().lookup;
    if (lookup && lookup(canonical)) return true;
  }
  return wasm_plugin_registry::lookup(canonical) != nullptr;
}

void install_runnable_tool_check() { tools_config::install_runnable_tool_check(&tool_can_run); }

AgentBuilderRoute agent_builder_route() { return copy_of(table().agent_builder); }
McpRoute mcp_route() { return copy_of(table().mcp); }
ToolRegistryProvider tool_registry_provider() { return copy_of(table().registry); }

}  // namespace kyv::agent
