#include "tool_runtime/tool.h"

#include <map>
#include <mutex>
#include <string>

#include "agent/tool_routes.h"

namespace kyv::tool_runtime {

using tool_runtime_core::ToolDescriptor;
using tool_runtime_core::ToolInvocationContext;
using tool_runtime_core::ToolOutcome;

BuiltinAgentToolAdapter::BuiltinAgentToolAdapter()
    : DescribedTool(ToolDescriptor{
          "*", "内置工具桥", "桥接到 agent::run_tool 的兜底实现；PR-5 scaffold 阶段所有内置工具走此路径。", "builtin"}) {}

ToolOutcome BuiltinAgentToolAdapter::invoke(const ToolInvocationContext&, const Json&) const {
  return ToolOutcome::plain("（BuiltinAgentToolAdapter 未直接调用；请使用 dispatch::run）");
}

namespace {

struct InstalledFactories {
  std::mutex mu;
  std::map<std::string, BuiltinToolFactory, std::less<>> by_name;  // guarded by mu
};

InstalledFactories& installed_factories() {
  static InstalledFactories* installed = new InstalledFactories;
  return *installed;
}

}  // namespace

bool install_builtin_tool_factory(std::string_view name, BuiltinToolFactory make) {
  if (!make) return false;
  for (const BuiltinToolRegistration& row : builtin_tool_registrations()) {
    if (row.name != name) continue;
    if (row.make) return false;
    std::lock_guard lock(installed_factories().mu);
    installed_factories().by_name.insert_or_assign(std::string(name), make);
    return true;
  }
  return false;
}

Registry default_registry() {
  std::map<std::string, BuiltinToolFactory, std::less<>> installed;
  {
    std::lock_guard lock(installed_factories().mu);
    installed = installed_factories().by_name;
  }
  Registry registry;
  for (const BuiltinToolRegistration& row : builtin_tool_registrations()) {
    BuiltinToolFactory make = row.make;
    if (!make)
      if (auto it = installed.find(row.name); it != installed.end()) make = it->second;
    if (make) registry.insert(make());
  }
  return registry;
}

void install_executor_tool_registry() {
  agent::ToolRegistryProvider provider;
  provider.lookup = [](std::string_view name) { return default_registry().lookup(name); };
  provider.with_app = [](const doc_store::AppHandle& app, const ToolInvocationContext& context,
                         const std::function<ToolOutcome(const ToolInvocationContext&)>& body) {
    const tool_runtime_core::ApplicationHandle handle{app};
    ToolInvocationContext with_handle = context;
    with_handle.app = &handle;
    return body(with_handle);
  };
  agent::install_tool_registry_provider(std::move(provider));
}

}  // namespace kyv::tool_runtime
