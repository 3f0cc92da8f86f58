// The user's custom roles, kept in roles.json (an array of RoleDefFile in the
// order saved). Built-in ids are refused on load, dropped with a warning on
// save, and cannot be deleted. Nothing is cached: every operation reads the
// file anew.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "role_config/role_def.h"
#include "role_config/role_files.h"

namespace kyv::role_config {

// The entries exactly as stored; empty when the file is missing, unreadable
// or invalid. Prints nothing.
std::vector<RoleDefFile> load_custom_roles_file(const AppHandle& app);

// The accepted entries as resolved roles (tool lists cleaned, style
// resolved), in file order; problems are printed to standard error.
std::vector<RoleDef> load_custom_roles(const AppHandle& app);

// What a save would store: built-in ids dropped, tool lists cleaned against
// the whitelists (a list left empty becomes absent), the style resolved.
// Appends its warnings; writes nothing.
std::vector<RoleDefFile> save_custom_roles_dry_run(std::vector<RoleDefFile> roles,
                                                  std::vector<std::string>& warnings);

// Replaces the whole list with what the dry run keeps; the warnings.
Result<std::vector<std::string>> save_custom_roles_inner(const AppHandle& app, std::vector<RoleDefFile> roles);

// Deletes every entry with the trimmed id, saves the rest through the
// validation pass, then removes the role's own skill "custom/{id}" (a failure
// there becomes a warning).
Result<std::vector<std::string>> delete_custom_role(const AppHandle& app, std::string_view role_id);

// A resolved custom role from a stored entry (lists and style as given).
RoleDef role_def_from_file(RoleDefFile role);

// Writes the list as roles.json. Call with the CustomRoles mutex held.
Result<void> write_custom_roles_locked(const AppHandle& app, const std::vector<RoleDefFile>& roles);

// Test seam: makes every write of roles.json fail with `error` (empty: off).
void set_custom_roles_write_failure_for_tests(std::string error);

}  // namespace kyv::role_config
