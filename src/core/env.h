// Environment switches.
//
// Values are trimmed and compared without case. A switch that is off by
// default is on for "1", "on", "yes", "true"; a switch that is on by default
// is off for "0", "no", "off", "false".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kyv::env {

// The variable's value, if set (possibly empty).
std::optional<std::string> get(const char* name);

// The trimmed value, or nothing when unset or blank.
std::optional<std::string> get_trimmed(const char* name);

bool flag_off_by_default(const char* name);
bool flag_on_by_default(const char* name);

// The same rules on a value already read.
bool value_turns_on(std::string_view value);
bool value_turns_off(std::string_view value);

}  // namespace kyv::env
