// The user's changes to the built-in roles, kept in role_overrides.json: a
// map from role id to `RoleOverride`, applied on every lookup to a fresh copy
// of the built-in record. Only display fields, the style and the attached tool
// servers can change.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"
#include "role_config/role_def.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

struct RoleOverride {
  std::optional<std::string> display_name;
  std::optional<std::string> avatar;
  std::optional<std::string> description;
  std::optional<std::string> style_id;
  std::optional<std::string> capabilities_summary;
  std::optional<std::vector<std::string>> mcp_server_ids;

  bool operator==(const RoleOverride&) const = default;
};
KYV_RECORD(RoleOverride, KYV_FIELD(display_name, "displayName"), KYV_FIELD(avatar, "avatar"),
           KYV_FIELD(description, "description"), KYV_FIELD(style_id, "styleId"),
           KYV_FIELD(capabilities_summary, "capabilitiesSummary"),
           KYV_FIELD(mcp_server_ids, "mcpServerIds").omit_if_none());

// Role id -> override. The file's order is kept, though no one relies on it.
using RoleOverrideMap = decode::OrderedMap<RoleOverride>;

// role_overrides.json in the data directory; the bare file name (relative to
// the working directory) when the shell cannot name the directory.
fs::path role_overrides_path(const AppHandle& app);

// Every entry as stored; empty when the file is missing or invalid. Never fails.
RoleOverrideMap load_role_overrides(const AppHandle& app);

// Keeps only built-in ids, trims the texts (blank -> absent), resolves the
// style, trims the server ids (blanks dropped, duplicates kept), drops
// entries left with nothing, and replaces the whole file.
Result<void> save_role_overrides(const AppHandle& app, const RoleOverrideMap& overrides);

// The built-in role with its override (if any) applied.
RoleDef merge_builtin_with_override(RoleDef role, const RoleOverrideMap& overrides);

// Attaches a tool server to a built-in role (success and nothing done for
// another id or a blank server id; the file is not rewritten when the server
// is already attached).
Result<void> append_mcp_server_to_builtin_role(const AppHandle& app, std::string_view role_id,
                                               std::string_view server_id);
// Detaches a tool server from every override; rewrites only on a change.
Result<void> remove_mcp_server_from_builtin_roles(const AppHandle& app, std::string_view server_id);

Json role_override_map_json(const RoleOverrideMap& overrides);

}  // namespace kyv::role_config
