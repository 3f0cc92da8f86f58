// Tolerant readers of the arguments a language model writes for a tool call.
//
// Model-written arguments are sloppy: counts arrive as text, flags as words or
// digits, nested arrays and objects as JSON text inside a string, and now and
// then a payload is broken JSON. Every built-in tool, the tool executor and
// the records that store model-written values read through these instead of
// strict typed reading. A reader that cannot use a value gives nothing and the
// caller decides what that means; only the record-field readers fail, with
// the texts below.
//
// This module is kept apart from `agent` and depends only on the core and the
// chat client's unwrap step, so that modules the agent itself calls (the
// scheduler's job records, for one) can declare loose fields too.
//
// Conventions everywhere here:
//   - "trim" removes Unicode White_Space (U+0085, U+00A0, U+3000 included);
//   - lower-casing touches the ASCII letters only;
//   - argument objects are `SortedJson` (keys in byte order), as parsed.
//
// All functions are pure and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "core/decode.h"
#include "core/json.h"
#include "core/result.h"

namespace kyv::agent::tools::helpers {

// ---- value readers -----------------------------------------------------------

// A whole number from a boolean (1/0), a non-negative integer (saturating at
// 9223372036854775807), a float cut toward zero when that is not negative, or
// a text of an optional sign and decimal digits within the signed 64-bit
// range that is not negative ("-0" gives 0). Everything else gives nothing.
std::optional<std::uint64_t> json_u64_loose(const SortedJson& value);
std::optional<std::uint64_t> json_u64_loose(const Json& value);

// A flag from a boolean, a number (zero is false) or one of the words
// 1/y/on/yes/true and 0/n/no/off/false (trimmed, any ASCII case).
std::optional<bool> json_bool_loose(const SortedJson& value);
std::optional<bool> json_bool_loose(const Json& value);

// The scheduler tools' job id: "jobId", or "job_id" only when "jobId" is
// absent; a string, trimmed, not blank.
std::optional<std::string> extract_job_id(const SortedJson& arguments);

// A string holding the JSON text of an array or an object (after trimming) is
// replaced by the parsed value; anything else, and text that does not parse,
// comes back unchanged. One level only.
SortedJson unstringify_json(SortedJson value);
Json unstringify_json(Json value);

// An object, or a string holding an object's JSON text; a broken file-writing
// payload ("content", "kind", "path", "append") is salvaged from the text.
std::optional<SortedJson> object_from_maybe_stringified(const SortedJson& value);

// ---- salvage readers for broken JSON text --------------------------------------

// Byte position of the opening quote of `"key"` where it stands as an object
// key (the text before it, end-trimmed, ends with "{" or ","); the first such
// place in text order.
std::optional<std::size_t> json_object_key_at(std::string_view text, std::string_view key);

// The string value of `key` read leniently: an unescaped quote that does not
// end the value is kept, escapes are decoded, "\u" with a bad code is dropped.
// Nothing when the key is missing, its value is not a string or never ends.
std::optional<std::string> extract_json_string_field_lenient(std::string_view text, std::string_view key);

// `text` without the spans from `open` through the next `close` character.
// Spans do not nest; an unclosed marker and what follows it stay.
std::string strip_bracketed(std::string_view text, std::string_view open, char close);

// ---- record-field readers ---------------------------------------------------

// Each reads a present field's value; the failure texts carry the value as
// compact JSON ("无法解析为 u32: -1", "无法解析为布尔: \"maybe\"").
Result<std::uint32_t> deserialize_u32_loose(const Json& value);
Result<std::optional<std::uint8_t>> deserialize_opt_u8_loose(const Json& value);
Result<std::optional<bool>> deserialize_opt_bool_loose(const Json& value);

// `unstringify_json`, then the strict reading of T.
template <class T>
Result<T> deserialize_unstringify(const Json& value) {
  return decode::decode<T>(unstringify_json(value));
}

// Member types through which a record declares a field loose:
//   struct TriggerSpec { LooseU32 every_minutes; LooseOptU8 day_of_month; };
//   KYV_RECORD(TriggerSpec, KYV_FIELD(every_minutes, "everyMinutes"),
//              KYV_FIELD(day_of_month, "dayOfMonth").or_default());
// They convert to their value type and are written back as that value.
struct LooseU32 {
  std::uint32_t value = 0;
  operator std::uint32_t() const { return value; }  // NOLINT: implicit on purpose
  bool operator==(const LooseU32&) const = default;
};
struct LooseOptU8 {
  std::optional<std::uint8_t> value;
  bool operator==(const LooseOptU8&) const = default;
};
struct LooseOptBool {
  std::optional<bool> value;
  bool operator==(const LooseOptBool&) const = default;
};
// A field that may arrive as JSON text of its value ("payload": "{...}").
template <class T>
struct Unstringified {
  T value{};
  bool operator==(const Unstringified&) const = default;
};

// ---- argument normalisation -----------------------------------------------

// The shape every later step of a built-in call reads: a call wrapped in a
// call is unwrapped, JSON text under the 21 structural keys is parsed, and
// for the delegation tool "D" the keys "r" and "g" stand in for a blank or
// missing "role" and "goal". Never fails.
SortedJson normalize_tool_args_for_dispatch(std::string_view tool_name, SortedJson arguments);

// The keys whose values may arrive as JSON text, by length.
inline constexpr std::string_view kStringifiedArgumentKeys[] = {
    "l",      "pt",      "al",       "tg",       "tl",         "pc",          "to",
    "ops",    "data",    "args",     "patch",    "steps",      "tools",       "names",
    "payload", "trigger", "schedule", "metadata", "recipients", "readStepIds", "instructions"};

// The file-read mode of "Fr" as an action of the file-read tool:
// ""/"r" read, "i" image, "o" outline, "s" section; other words trimmed and
// lower-cased.
std::string normalize_fr_action(std::string_view mode);

inline constexpr std::string_view kImBodyMissingText = "Im 需要 text/txt/md/markdown 正文";

// The payload of the internal send-message tool built from the arguments of
// "Im", or kImBodyMissingText when there is no body.
Result<SortedJson> build_im_internal_dispatch_payload(const SortedJson& arguments);

}  // namespace kyv::agent::tools::helpers

namespace kyv::decode {

template <>
struct Codec<agent::tools::helpers::LooseU32> {
  static std::string expected() { return "u32"; }
  static Result<void> read(const Json& v, agent::tools::helpers::LooseU32& out) {
    KYV_TRY(out.value, agent::tools::helpers::deserialize_u32_loose(v));
    return ok();
  }
  static Json write(const agent::tools::helpers::LooseU32& v) { return v.value; }
};

template <>
struct Codec<agent::tools::helpers::LooseOptU8> {
  static std::string expected() { return "u8"; }
  static Result<void> read(const Json& v, agent::tools::helpers::LooseOptU8& out) {
    KYV_TRY(out.value, agent::tools::helpers::deserialize_opt_u8_loose(v));
    return ok();
  }
  static Json write(const agent::tools::helpers::LooseOptU8& v) { return v.value ? Json(*v.value) : Json(nullptr); }
};

template <>
struct Codec<agent::tools::helpers::LooseOptBool> {
  static std::string expected() { return "a boolean"; }
  static Result<void> read(const Json& v, agent::tools::helpers::LooseOptBool& out) {
    KYV_TRY(out.value, agent::tools::helpers::deserialize_opt_bool_loose(v));
    return ok();
  }
  static Json write(const agent::tools::helpers::LooseOptBool& v) {
    return v.value ? Json(*v.value) : Json(nullptr);
  }
};

template <class T>
struct Codec<agent::tools::helpers::Unstringified<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Result<void> read(const Json& v, agent::tools::helpers::Unstringified<T>& out) {
    return Codec<T>::read(agent::tools::helpers::unstringify_json(v), out.value);
  }
  static Json write(const agent::tools::helpers::Unstringified<T>& v) { return Codec<T>::write(v.value); }
};

}  // namespace kyv::decode
