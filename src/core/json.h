// JSON types of the house.
//
// `Json` keeps object keys in insertion order: many outputs fix their key
// order. `SortedJson` keeps keys in ascending byte order, for the records that
// are specified with sorted keys (tool schemas, parsed generic JSON).
#pragma once

#include <nlohmann/json.hpp>

namespace kyv {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;

// Compact text of a value (no spaces), UTF-8 kept as it is. Invalid UTF-8 in
// strings is replaced with U+FFFD instead of throwing.
inline std::string dump_compact(const Json& v) {
  return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
inline std::string dump_compact(const SortedJson& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Converts between the two key orders (a copy; no text round trip).
inline SortedJson to_sorted(const Json& v) { return SortedJson(v); }
inline Json to_ordered(const SortedJson& v) { return Json(v); }

}  // namespace kyv
