// style_config: the six built-in answer styles.
//
// A style is a short instruction appended to the assistant's prompt. Roles
// name their style by id; resolve_style turns any id (or none) into one of the
// built-in styles. Stateless: the table is built afresh on every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace kyv::style_config {

struct StyleDef {
  std::string id;
  std::string display_name;
  std::optional<std::string> description;  // written as null when absent
  std::optional<std::string> category;     // key left out when absent
  std::string prompt_suffix;
};

// {"id", "displayName", "description", "category"?, "promptSuffix"} in that order.
Json to_json(const StyleDef& style);

struct ResolvedStyle {
  std::string prompt_suffix;
  std::string style_id;
  std::string display_name;
  std::string version;      // always "1"
  std::string suffix_hash;  // 16 lower-case hex digits, fixed per suffix text
};

// The six presets, "default" first and "systematic" last.
std::vector<StyleDef> style_presets();

// An absent or blank id, or one that matches no preset byte for byte, gives
// the "default" style.
ResolvedStyle resolve_style(std::optional<std::string_view> style_id);

}  // namespace kyv::style_config
