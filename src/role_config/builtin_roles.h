// The six built-in roles: their records, reserved ids, default style id and
// the sentence that stands in for a role's missing skill text.
//
// The records are built afresh on every call (no I/O); overrides are applied
// by the callers (overrides.h). Their ids, skills, tool lists and contracts
// never change.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "role_config/role_def.h"

namespace kyv::role_config {

inline constexpr std::array<std::string_view, 6> BUILTIN_ROLE_IDS = {
    "assistant", "agent_builder", "researcher", "governance", "summarizer", "writer",
};

// Exact, case-sensitive comparison with the six ids.
bool is_builtin_role_id(std::string_view id);

// The six records in catalogue order (assistant first, writer last).
std::vector<RoleDef> builtin_role_defs();

// "default": what a record takes for a missing styleId.
std::string default_style_id();

// The governance sentence for exactly "governance", the generic sentence for
// every other id.
std::string role_system_fallback_body(std::string_view role_id);

// The generic sentence alone (also the body for a role that resolves to nothing).
inline constexpr std::string_view kGenericFallbackBody = "执行当前步骤目标并使用可用工具。";

}  // namespace kyv::role_config
