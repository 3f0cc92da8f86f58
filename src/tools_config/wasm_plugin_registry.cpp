#include "tools_config/wasm_plugin_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace kyv::wasm_plugin_registry {
namespace {

struct Registry {
  std::mutex mu;
  // Ordered by key, so the listing comes out sorted without a sort.
  std::map<std::string, std::shared_ptr<const tool_runtime_core::Tool>, std::less<>> tools;  // guarded by mu
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void register_tool(std::string name, std::shared_ptr<const tool_runtime_core::Tool> tool) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.tools.insert_or_assign(std::move(name), std::move(tool));
}

bool unregister_tool(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.tools.find(name);
  if (it == r.tools.end()) return false;
  r.tools.erase(it);
  return true;
}

std::shared_ptr<const tool_runtime_core::Tool> lookup(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.tools.find(name);
  return it == r.tools.end() ? nullptr : it->second;
}

std::vector<ToolConfigRow> list_wasm_plugin_tool_config_rows() {
  // Copy the holds under the lock and read the descriptors after it is
  // released; the copies keep every tool alive while its descriptor is read.
  std::vector<std::pair<std::string, std::shared_ptr<const tool_runtime_core::Tool>>> held;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    held.assign(r.tools.begin(), r.tools.end());
  }
  std::vector<ToolConfigRow> rows;
  rows.reserve(held.size());
  for (auto& [id, tool] : held) {
    if (!tool) continue;
    const tool_runtime_core::ToolDescriptor& d = tool->descriptor();
    rows.push_back({id, d.title, d.description});
  }
  return rows;
}

}  // namespace kyv::wasm_plugin_registry
