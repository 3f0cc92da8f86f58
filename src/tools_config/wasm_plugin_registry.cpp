#include "tools_config/wasm_plugin_registry.h"

#include <map>
#include <mutex>
#include <utility>

namespace kyv::wasm_plugin_registry {
namespace {

struct Registry {
  std::mutex mu;
  // Ordered by key, so the listing comes out sorted without a sort.
  std::map<std::string, std::shared_ptr<const Tool>, std::less<>> tools;  // guarded by mu
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void register_tool(std::string name, std::shared_ptr<const Tool> tool) {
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

std::shared_ptr<const Tool> lookup(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.tools.find(name);
  return it == r.tools.end() ? nullptr : it->second;
}

std::vector<ToolConfigRow> list_wasm_plugin_tool_config_rows() {
  // Copy the holds under the lock; ask the tools for their descriptors after
  // it is released, so a slow descriptor never blocks registration.
  std::vector<std::pair<std::string, std::shared_ptr<const Tool>>> held;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    held.assign(r.tools.begin(), r.tools.end());
  }
  std::vector<ToolConfigRow> rows;
  rows.reserve(held.size());
  for (auto& [id, tool] : held) {
    if (!tool) continue;
    ToolDescriptor d = tool->descriptor();
    rows.push_back({id, std::move(d.title), std::move(d.description)});
  }
  return rows;
}

}  // namespace kyv::wasm_plugin_registry
