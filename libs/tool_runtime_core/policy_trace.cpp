#include "tool_runtime_core/policy_trace.h"

#include <algorithm>
#include <initializer_list>

namespace kyv::tool_runtime_core {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<std::string_view> dangerous_tool_scope_policy(std::string_view name) {
  if (one_of(name, {"Io", "Im", "Iv", "If"})) return "outbound_gate";
  if (one_of(name, {"Fw", "Fk", "Fm", "Fd", "Fe", "Fl", "fs_move", "fs_write", "fs_delete", "apply_edit",
                    "vault_write", "fs_create_dir"})) {
    return "filesystem_scope";
  }
  if (one_of(name, {"Sg", "Sp", "Sr", "Sc", "Sd", "Sh"}) || name.starts_with("scheduler_")) {
    return "runtime_tool_enabled";
  }
  if (one_of(name, {"Ws", "Wv", "Wo", "Wa", "Wx", "Wb", "Wc"}) || name.starts_with("web_")) return "network_scope";
  if (one_of(name, {"Ec", "Eu", "Er", "Ep", "Mp", "entity_create", "entity_update", "entity_relate", "person_upsert",
                    "write_concept", "write_concept_relation"})) {
    return "memory_scope";
  }
  return std::nullopt;
}

std::vector<PolicyRecord> allow_policy_records(std::string_view tool_name) {
  std::vector<PolicyRecord> records = {{"role_tool_allowlist", "allow", std::nullopt},
                                       {"schema_validation", "allow", std::nullopt}};
  if (auto scope = dangerous_tool_scope_policy(tool_name)) records.push_back({*scope, "allow", std::nullopt});
  return records;
}

std::vector<PolicyRecord> rejection_policy_records(ToolCallRejection kind) {
  const std::string_view reason = rejection_code(kind);
  if (kind == ToolCallRejection::UnknownTool) return {{"role_tool_allowlist", "deny", reason}};
  return {{"role_tool_allowlist", "allow", reason}, {"schema_validation", "reject_and_nudge", reason}};
}

PolicyRecord duplicate_policy_record() {
  return {"duplicate_consecutive", "reject_and_nudge", "duplicate_consecutive"};
}

}  // namespace kyv::tool_runtime_core
