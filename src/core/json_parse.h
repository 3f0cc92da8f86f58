// Strict JSON parsing with duplicate-key detection.
//
// A JSON object may name a key twice. Seen as a plain JSON value (or a map),
// such an object keeps the key once, at its first position, with its LAST
// value. A record read from it, however, must refuse a field given twice
// ("duplicate field `x`"), so the parser leaves a note for the record reader:
//
//   - An object in which some key occurred more than once gets one extra
//     member, the duplicate-key mark: key `kDuplicateKeysMark`, value an array
//     of the repeated key names. Objects without repeated keys are untouched,
//     so for ordinary input the parsed value is exactly the document.
//   - The mark's key holds a byte (0xFF) that is never valid UTF-8, so no
//     parsed key can equal it, and it cannot be mistaken for data.
//   - The typed reader (core/decode.h) consults the mark when it reads a
//     record and skips it when it reads a map; every reader of "any JSON
//     value" (`decode<Json>`) hands out a copy with all marks removed.
//
// Code that takes a parsed value and keeps, forwards or writes it WITHOUT
// going through the typed reader must call `strip_json_marks` first (or parse
// with `parse_json_unmarked` or `parse_json_sorted`, which never mark).
//
// Every JSON text from outside the program (files, command arguments that
// carry JSON as a string, answers of models and peers) is parsed here, never
// with the library's own `parse`: only this parser bounds the nesting, and a
// test fails the build's checks when `parse` is called anywhere else.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace kyv {

inline constexpr std::string_view kDuplicateKeysMark = "\xFF" "duplicate-keys";

// Containers nested deeper than this are refused ("recursion limit exceeded"):
// copying and writing a value recurse over its nesting.
inline constexpr std::size_t kMaxJsonDepth = 128;

// One JSON value with only white space around it. The error text is the
// parser's own message.
Result<Json> parse_json(std::string_view text);

// The same without marks: a repeated key keeps its first position and its last
// value, as a plain JSON value or map would. For values that are kept, forwarded
// or read by hand rather than through the typed reader.
Result<Json> parse_json_unmarked(std::string_view text);

// The same, with keys in ascending order and no marks (a repeated key keeps
// its last value).
Result<SortedJson> parse_json_sorted(std::string_view text);

bool is_json_mark_key(std::string_view key);

// The repeated key names noted on `object` (an array of strings), or null
// when the value is not an object or had no repeated key.
const Json* duplicate_keys_of(const Json& object);

// Removes every mark from `value` and everything inside it.
void strip_json_marks(Json& value);

// True when `value` or anything inside it carries a mark.
bool has_json_marks(const Json& value);

}  // namespace kyv
