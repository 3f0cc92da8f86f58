#include "tool_runtime/tool.h"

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

}  // namespace kyv::tool_runtime
