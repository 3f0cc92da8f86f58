// Role records: `RoleDefFile`, one stored or exchanged role (an element of
// roles.json, a plug-in's role file, a role object of the interface), and the
// resolved `RoleDef` that lookup hands to the rest of the system.
//
// A RoleDefFile is read by its twelve exact camelCase keys (no aliases;
// unknown keys are skipped and lost on the next write; a repeated key is
// "duplicate field `{}`"; `id` is required and may not be null; a missing
// `styleId` is "default" but a null one is refused; the other fields take null
// as absent). Absent and empty lists stay distinct through reading, copying
// and writing.
//
// Written forms, all with the same members and null rules (the four display
// texts, skillId and three lists always written, null when absent;
// mcpServerIds and orchestrationContract only when present):
//   - pretty text (files): two-space indentation, no final line break;
//   - compact text (command replies);
//   - sorted value (`SortedJson`, keys in ascending byte order: the role
//     detail route of the local HTTP API).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"
#include "prompt/hooks.h"
#include "prompt/role_contract.h"

namespace kyv::role_config {

using prompt::RoleExecutionMode;
using prompt::RoleOrchestrationContract;
// The resolved role. `style_id` is always set by the stores and the lookup.
using RoleDef = prompt::RoleDef;

inline constexpr std::string_view kDefaultStyleId = "default";

struct RoleDefFile {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::string> avatar;
  std::optional<std::string> description;
  std::optional<std::string> capabilities_summary;
  std::string style_id{kDefaultStyleId};
  std::optional<std::string> skill_id;
  std::optional<std::vector<std::string>> tool_ids_rag;
  std::optional<std::vector<std::string>> tool_ids_plan_step;
  std::optional<std::vector<std::string>> external_skill_ids;
  std::optional<std::vector<std::string>> mcp_server_ids;
  std::optional<RoleOrchestrationContract> orchestration_contract;

  bool operator==(const RoleDefFile&) const = default;
};
KYV_RECORD(RoleDefFile, KYV_FIELD(id, "id"), KYV_FIELD(display_name, "displayName"), KYV_FIELD(avatar, "avatar"),
           KYV_FIELD(description, "description"), KYV_FIELD(capabilities_summary, "capabilitiesSummary"),
           KYV_FIELD(style_id, "styleId").or_default(), KYV_FIELD(skill_id, "skillId"),
           KYV_FIELD(tool_ids_rag, "toolIdsRag"), KYV_FIELD(tool_ids_plan_step, "toolIdsPlanStep"),
           KYV_FIELD(external_skill_ids, "externalSkillIds"),
           KYV_FIELD(mcp_server_ids, "mcpServerIds").omit_if_none(),
           KYV_FIELD(orchestration_contract, "orchestrationContract").omit_if_none());

// Reads one record as stored in a file: only the object form (the array form
// of records is for command arguments), the contract an object too.
Result<RoleDefFile> read_stored_role(const Json& value);
// A whole roles.json text: one array of stored records, nothing after it.
Result<std::vector<RoleDefFile>> parse_stored_roles(std::string_view text);

// Refuses the array form of a record (and of a record's contract) where only
// objects are stored.
Result<void> require_stored_object(const Json& value, std::string_view record_name);

Json role_def_file_json(const RoleDefFile& role);
SortedJson role_def_file_sorted(const RoleDefFile& role);
// Two-space indentation, no final line break.
std::string pretty_text(const Json& value);

// The text trimmed of Unicode white space; absent when absent or blank.
std::optional<std::string> trimmed_or_absent(const std::optional<std::string>& value);
// The id of the style preset a stored style id resolves to ("default" for
// one that names no preset).
std::string resolved_style_id(std::string_view style_id);

// ["a", "b"]: texts in the core's debug quoting, ", " between them.
std::string debug_text_list(const std::vector<std::string>& items);

// The two fixed tool-id lists a role's tool lists are checked against.
struct RoleToolWhitelist {
  std::vector<std::string> rag_tool_ids;
  std::vector<std::string> plan_step_tool_ids;
};
KYV_RECORD(RoleToolWhitelist, KYV_FIELD(rag_tool_ids, "ragToolIds"),
           KYV_FIELD(plan_step_tool_ids, "planStepToolIds"));

}  // namespace kyv::role_config
