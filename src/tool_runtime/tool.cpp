#include "tool_runtime/tool.h"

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

Registry default_registry() {
  Registry registry;
  for (const BuiltinToolRegistration& row : builtin_tool_registrations())
    if (row.make) registry.insert(row.make());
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
