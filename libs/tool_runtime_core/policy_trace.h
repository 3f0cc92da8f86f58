// Policy records: what the round reports to the run trace for every call.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tool_runtime_core/reliability.h"

namespace kyv::tool_runtime_core {

struct PolicyRecord {
  std::string_view policy;
  std::string_view decision;
  std::optional<std::string_view> reason;

  bool operator==(const PolicyRecord&) const = default;
};

// A call that passed the gate: the allow-list and schema allowances, then the
// tool's scope policy when it has one.
std::vector<PolicyRecord> allow_policy_records(std::string_view tool_name);

// A call the gate refused: an unknown tool is denied by the allow-list; any
// other refusal is allowed by the list and nudged by the schema check.
std::vector<PolicyRecord> rejection_policy_records(ToolCallRejection kind);

// A call that repeats the previous one.
PolicyRecord duplicate_policy_record();

// The scope policy of a tool that reaches outside the conversation, by exact
// name (case-sensitive) or prefix: "outbound_gate", "filesystem_scope",
// "runtime_tool_enabled", "network_scope", "memory_scope"; nothing otherwise.
std::optional<std::string_view> dangerous_tool_scope_policy(std::string_view tool_name);

}  // namespace kyv::tool_runtime_core
