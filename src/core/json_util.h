// Small readers of JSON held as text, shared by the stores that keep a
// message's or a record's metadata as a JSON string.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/json.h"
#include "core/json_parse.h"
#include "core/utf8.h"

namespace kyv::json_util {

// The text parsed after trimming Unicode white space; nothing when it is
// blank or not JSON. `J` picks the key order (Json or SortedJson).
template <class J = Json>
std::optional<J> parse_text(std::string_view text) {
  auto trimmed = utf8::trim(text);
  if (trimmed.empty()) return std::nullopt;
  Result<J> parsed = [&] {
    if constexpr (std::is_same_v<J, SortedJson>) return parse_json_sorted(trimmed);
    else return parse_json_unmarked(trimmed);
  }();
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// As parse_text, but only a JSON object counts.
template <class J = Json>
std::optional<J> parse_object_text(std::string_view text) {
  auto parsed = parse_text<J>(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// The member's text with Unicode white space trimmed; nothing when the member
// is absent, not a string, or blank.
template <class J>
std::optional<std::string> trimmed_text_member(const J& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto text = utf8::trim(it->template get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// The value, or JSON null for nothing.
template <class T>
Json value_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace kyv::json_util
