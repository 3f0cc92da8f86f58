// How the file tools read their arguments: a key counts only when its value
// is a JSON string, taken as written (never trimmed); anything else is the
// empty text.
#pragma once

#include <string>

#include "core/json.h"

namespace kyv::file_tools {

inline std::string string_argument(const Json& arguments, const char* key) {
  if (!arguments.is_object()) return {};
  auto it = arguments.find(key);
  return it != arguments.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace kyv::file_tools
