// Taken role ids and display names across all three sources of roles, and
// proposals of free ones for a new role. The sets are snapshots; role
// creation checks the id again.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "role_config/role_files.h"

namespace kyv::role_config {

// Whole seconds since 1970 (0 before it): the last resort of the proposals.
using UnixSecondsClock = std::function<int64_t()>;
int64_t unix_seconds_now();

// The six built-in ids, every raw id of roles.json, every plug-in role id.
std::set<std::string> collect_occupied_role_ids(const AppHandle& app);
// Trimmed, lower-cased display names of built-in roles (overrides applied),
// raw custom entries and plug-in roles.
std::set<std::string> collect_occupied_display_name_keys(const AppHandle& app);

// The key of a display name: trimmed, Unicode lower case.
std::string display_name_key(std::string_view name);

// A slug of the request ("custom_agent" when nothing is left), else
// "{slug}_2" … "{slug}_999", else "agent_{seconds}".
std::string resolve_unique_role_id(std::string_view requested, const std::set<std::string>& occupied,
                                   const UnixSecondsClock& now = unix_seconds_now);
// The trimmed name, else "{name}（2）" … "{name}（99）", else "{name}（{seconds}）";
// empty for a blank request.
std::string resolve_unique_display_name(std::string_view requested, const std::set<std::string>& occupied_keys,
                                        const UnixSecondsClock& now = unix_seconds_now);

}  // namespace kyv::role_config
