// The agent's file tools: registry tools over the agent's library paths.
//
// Each tool runs in the registry tools' frame (tool_runtime/frame.h) and
// answers the model with a text; refusals and failures are texts too.
#pragma once

#include "core/json.h"
#include "tool_runtime/tool.h"

namespace kyv::file_tools {

// "fs_delete": checks a file or an empty folder and asks the user to confirm
// its deletion ("agent-request-delete"); it deletes nothing itself.
class FsDeleteTool final : public tool_runtime_core::DescribedTool {
 public:
  FsDeleteTool();
  tool_runtime_core::ToolOutcome invoke(const tool_runtime_core::ToolInvocationContext& context,
                                        const Json& arguments) const override;
};

// "fs_list": one level of a folder of any place the model reaches.
class FsListTool final : public tool_runtime_core::DescribedTool {
 public:
  FsListTool();
  tool_runtime_core::ToolOutcome invoke(const tool_runtime_core::ToolInvocationContext& context,
                                        const Json& arguments) const override;
};

// "fs_move": moves or renames an entry, never over an existing one.
class FsMoveTool final : public tool_runtime_core::DescribedTool {
 public:
  FsMoveTool();
  tool_runtime_core::ToolOutcome invoke(const tool_runtime_core::ToolInvocationContext& context,
                                        const Json& arguments) const override;
};

// "fs_create_dir": creates a folder with its parents.
class FsCreateDirTool final : public tool_runtime_core::DescribedTool {
 public:
  FsCreateDirTool();
  tool_runtime_core::ToolOutcome invoke(const tool_runtime_core::ToolInvocationContext& context,
                                        const Json& arguments) const override;
};

// Gives the tool registry the factories of these tools. Start-up calls it
// beside `tool_runtime::install_executor_tool_registry()`.
void install();

}  // namespace kyv::file_tools
