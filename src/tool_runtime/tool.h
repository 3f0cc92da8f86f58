// The application's side of the tool interface: what the opaque application
// handle of a tool call is, the built-in registry of tools by name, and the
// catch-all entry registered under "*".
//
// The registry is built from one table (tool_table.cpp) that lists every
// built-in tool in registration order with its category. Each row gets its
// factory when the subsystem that owns the tool is built; rows without one
// are skipped, so the registry holds exactly the tools that exist.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "doc_store/app_db.h"
#include "tool_runtime_core/tool.h"

namespace kyv::tool_runtime_core {

// Filled by the application's dispatcher before it invokes a tool.
struct ApplicationHandle {
  doc_store::AppHandle app;
};

}  // namespace kyv::tool_runtime_core

namespace kyv::tool_runtime {

using tool_runtime_core::Registry;
using tool_runtime_core::Tool;

// Registered first, under "*": a bridge that only answers with a notice; a
// lookup of any other name never falls back to it.
class BuiltinAgentToolAdapter final : public tool_runtime_core::DescribedTool {
 public:
  BuiltinAgentToolAdapter();
  tool_runtime_core::ToolOutcome invoke(const tool_runtime_core::ToolInvocationContext& context,
                                        const Json& arguments) const override;
};

// One row of the registration table.
struct BuiltinToolRegistration {
  std::string_view name;
  std::string_view category;
  // Null until the owning subsystem provides the tool.
  std::shared_ptr<const Tool> (*make)() = nullptr;
};

// Every built-in tool, in registration order.
std::span<const BuiltinToolRegistration> builtin_tool_registrations();

// The factory of a built-in tool whose module sits above this one (the file
// and knowledge tools): each tool module's `install()` gives its factories at
// start-up. Only a row of the table without a factory of its own can take
// one; any other name is refused (false). A later call for the same row
// replaces the factory.
using BuiltinToolFactory = std::shared_ptr<const Tool> (*)();
bool install_builtin_tool_factory(std::string_view name, BuiltinToolFactory make);

// A new registry on every call: one new object per provided tool (a row's
// own factory or the one installed for it), in table order (a later row under an existing name would replace the earlier one).
// Registries built by separate calls share no tool objects.
Registry default_registry();

// Hands the built-in tool executor its way to the registry tools: a lookup in
// a fresh `default_registry()`, and invocation with the application handle
// set in the context. Called once at start-up.
void install_executor_tool_registry();

}  // namespace kyv::tool_runtime
