#include "tool_runtime_core/tool.h"

namespace kyv::tool_runtime_core {

ToolOutcome ToolOutcome::plain(std::string text) {
  ToolOutcome outcome;
  outcome.text = std::move(text);
  return outcome;
}

void Registry::insert(std::shared_ptr<const Tool> tool) {
  if (!tool) return;
  std::string key = tool->descriptor().name;
  tools_.insert_or_assign(std::move(key), std::move(tool));
}

std::shared_ptr<const Tool> Registry::lookup(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second;
}

}  // namespace kyv::tool_runtime_core
