// A plug-in tool for tests, registered for the lifetime of the object.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "tools_config/wasm_plugin_registry.h"

namespace kyv::tools_config::testing {

class FakePluginTool final : public wasm_plugin_registry::Tool {
 public:
  explicit FakePluginTool(wasm_plugin_registry::ToolDescriptor d) : d_(std::move(d)) {}
  wasm_plugin_registry::ToolDescriptor descriptor() const override { return d_; }

 private:
  wasm_plugin_registry::ToolDescriptor d_;
};

// Registers a fake tool under `key` and removes it again on destruction.
class ScopedPluginTool {
 public:
  ScopedPluginTool(std::string key, wasm_plugin_registry::ToolDescriptor d) : key_(std::move(key)) {
    wasm_plugin_registry::register_tool(key_, std::make_shared<FakePluginTool>(std::move(d)));
  }
  ~ScopedPluginTool() { wasm_plugin_registry::unregister_tool(key_); }
  ScopedPluginTool(const ScopedPluginTool&) = delete;
  ScopedPluginTool& operator=(const ScopedPluginTool&) = delete;

 private:
  std::string key_;
};

}  // namespace kyv::tools_config::testing
