// Raw data of the access check, generated into grants_data.cpp by
// tools/grants/gen_grants.py. access.cpp resolves it into the command access
// table once at start-up.
#pragma once

#include <span>
#include <string_view>

namespace kyv::app_config::grants_data {

// One permission, or one permission set (`is_set`), of a manifest.
struct PermissionData {
  std::string_view manifest;  // "__app-acl__", "core:window", "fs", ...
  std::string_view identifier;
  std::span<const std::string_view> commands_allowed;
  std::span<const std::string_view> commands_denied;
  std::span<const std::string_view> members;  // sets only: bare ids or "manifest:id"
  bool is_set;
};

// Grants every command its permissions allow to one window family, on local
// pages and/or on the outside origins.
struct GrantSetData {
  std::string_view family;
  bool local;
  bool outside_origins;
  std::span<const std::string_view> permissions;  // "manifest:identifier"
};

// Manifests ordered by key, entries of one manifest by identifier.
std::span<const PermissionData> permissions();
// In resolution order.
std::span<const GrantSetData> grant_sets();
// The outside origins, in the order their records stand.
std::span<const std::string_view> outside_origins();

}  // namespace kyv::app_config::grants_data
