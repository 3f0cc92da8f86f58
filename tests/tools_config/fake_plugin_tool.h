// A plug-in tool for tests, registered for the lifetime of the object.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tools_config/wasm_plugin_registry.h"

namespace kyv::tools_config::testing {

// The catalogue only reads descriptors; a call answers with a fixed text.
class FakePluginTool final : public tool_runtime_core::DescribedTool {
 public:
  explicit FakePluginTool(tool_runtime_core::ToolDescriptor d) : DescribedTool(std::move(d)) {}
  tool_runtime_core::ToolOutcome invoke(const tool_runtime_core::ToolInvocationContext&,
                                        const Json&) const override {
    return tool_runtime_core::ToolOutcome::plain("fake plugin tool");
  }
};

// Registers a fake tool under `key` and removes it again on destruction.
class ScopedPluginTool {
 public:
  ScopedPluginTool(std::string key, tool_runtime_core::ToolDescriptor d) : key_(std::move(key)) {
    wasm_plugin_registry::register_tool(key_, std::make_shared<FakePluginTool>(std::move(d)));
  }
  ~ScopedPluginTool() { wasm_plugin_registry::unregister_tool(key_); }
  ScopedPluginTool(const ScopedPluginTool&) = delete;
  ScopedPluginTool& operator=(const ScopedPluginTool&) = delete;

 private:
  std::string key_;
};

}  // namespace kyv::tools_config::testing
