// The ordered tool definitions a role is offered: for an assistant turn
// (`resolve_rag_role_tools`) and for a tool context (`resolve_role_tools`).
// Withholding owner-only tools is the caller's business; these return the
// role's lists as resolved. The tools of a role's tool servers come after
// (mcp_tools.h).
#pragma once

#include <optional>
#include <string>

#include "role_config/role_files.h"
#include "tools_config/selection.h"

namespace kyv::role_config {

using tools_config::RoleToolsContext;
using tools_config::ToolDefinitions;

// No role id means "assistant". The role's RAG list (or its defaults) with
// "Fm"/"Fd" always removed, "Fe" and the file tools by the two switches, the
// first "Pf" in its step-DSL form naming the plan-assignable roles, and the
// agent-creation tools after everything for "agent_builder". Not compressed.
ToolDefinitions resolve_rag_role_tools(const AppHandle& app, const std::optional<std::string>& role_id,
                                       bool enable_edit_tool, bool enable_file_tools);

// By context: rag_chat as above; direct_chat and governance_entry default to
// "researcher" (governance gets its fixed set); plan_step defaults to
// "researcher", ends with "Px" and drops the image tools a non-assistant role
// does not name. Always compressed last.
ToolDefinitions resolve_role_tools(const AppHandle& app, const std::optional<std::string>& role_id,
                                   const RoleToolsContext& context);

}  // namespace kyv::role_config
