#include "tools_config/runnable.h"

#include <algorithm>

#include "core/hooks.h"

namespace kyv::tools_config {
namespace {

struct RunnableSlots {
  RunnableToolCheck check;
};

HookSlots<RunnableSlots>& slots() { return hook_slots<RunnableSlots>(); }

}  // namespace

void install_runnable_tool_check(RunnableToolCheck check) {
  slots().update([&](RunnableSlots& s) { s.check = std::move(check); });
}

bool tool_can_run(std::string_view tool_name) {
  const auto check = slots().get().check;
  return !check || check(tool_name);
}

ToolDefinitions only_runnable_tools(ToolDefinitions tools) {
  const auto check = slots().get().check;
  if (!check) return tools;
  std::erase_if(tools, [&](const ai_client::ToolDefinition& t) { return !check(t.function.name); });
  return tools;
}

}  // namespace kyv::tools_config
