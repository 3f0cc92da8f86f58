// Typed reading of JSON values into C++ types, and writing them back.
//
// Every module reads its records through here, so the refusal texts are the
// same everywhere:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: integer `{n}`, expected {expected}"   (whole number out of range)
//   "invalid length {n}, expected {expected}"             (record given as an array)
//   "unknown variant `{x}`, expected one of `a`, `b`"
//   "missing field `{name}`", "duplicate field `{name}`"
// `found_text` writes the {found} part; `expected_text<T>()` the {expected}
// part ("a string", "a boolean", "u32", "usize", "f64", "a sequence",
// "a map", "struct Name", "enum Name", ...).
//
// Supported types: std::string, bool, every fixed-width integer, Usize and
// Isize (64-bit counts that say "usize"/"isize" in texts), double, float,
// Json (any value, taken whole), std::optional<T> (null or absent is none),
// std::vector<T>, std::map<std::string, T>, OrderedMap<T> (keeps key order),
// records and enumerations declared with the macros below, tagged unions.
// Other types can be added by specialising `Codec<T>`.
//
// Records
//   struct SleepConfig {
//     bool enabled = false;
//     std::optional<std::string> model;
//     uint32_t interval_minutes = 60;
//     std::vector<std::string> tags;
//   };
//   KYV_RECORD(SleepConfig,
//       KYV_FIELD(enabled, "enabled"),
//       KYV_FIELD(model, "model").omit_if_none(),
//       KYV_FIELD(interval_minutes, "intervalMinutes").or_default().alias("interval_minutes"),
//       KYV_FIELD(tags, "tags").or_default());
//
//   KYV_RECORD goes after the struct, in the struct's own namespace. The
//   expected text of the record is "struct SleepConfig" (the type's name
//   without its namespace).
//   A record is read from a JSON object (fields by key, unknown members
//   ignored) or from a JSON array of its fields in declaration order.
//   Field kinds:
//     - required (default): absent -> "missing field `key`"; null is refused
//       like any value of the wrong type (except for a Json field, which
//       takes null as a value);
//     - std::optional<T> members: absent or null -> none;
//     - .or_default(): absent -> the member keeps the value it has in a
//       default-constructed record; null is refused.
//   .alias("k") adds an accepted key; the main key and an alias both present
//   is "duplicate field `main`". Writing (`to_json`) uses the main keys in
//   declaration order; a none optional is written as null, or left out with
//   .omit_if_none().
//
// Enumerations (given as a string naming a variant)
//   enum class Tone { Calm, Brisk };
//   KYV_ENUM(Tone, {Tone::Calm, "calm"}, {Tone::Brisk, "brisk"});
//
// Internally tagged unions (an object whose "type"/"kind" member names the
// alternative; the other members are the alternative's record fields)
//   struct TextPart { std::string text; };   KYV_RECORD(TextPart, ...);
//   struct ImagePart { std::string url; };   KYV_RECORD(ImagePart, ...);
//   struct ContentPart { std::variant<TextPart, ImagePart> value; };
//   KYV_TAGGED(ContentPart, "type", "text", "image");   // one tag per alternative, in order
//
// Duplicate keys in parsed text are detected through the marks that
// `parse_json` leaves (see core/json_parse.h); `decode_text` does both steps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/json.h"
#include "core/json_parse.h"
#include "core/result.h"

namespace kyv::decode {

// A 64-bit unsigned count whose texts say "usize" (on this platform size_t is
// the same type as uint64_t, so a distinct type carries the word).
struct Usize {
  std::uint64_t value = 0;
  constexpr Usize() = default;
  constexpr Usize(std::uint64_t v) : value(v) {}  // NOLINT: implicit on purpose
  constexpr operator std::uint64_t() const { return value; }
};

// A 64-bit signed count whose texts say "isize".
struct Isize {
  std::int64_t value = 0;
  constexpr Isize() = default;
  constexpr Isize(std::int64_t v) : value(v) {}  // NOLINT: implicit on purpose
  constexpr operator std::int64_t() const { return value; }
};

// A map that keeps the order of the object's keys.
template <class V>
using OrderedMap = nlohmann::ordered_map<std::string, V>;

// ---- texts ---------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `5.5`",
// "string \"x\"", "sequence", "map".
std::string found_text(const Json& value);
// Shortest round-trip form with a decimal point or exponent: 5.0 -> "5.0",
// 1e20 -> "1e20", 0.001 -> "0.001".
std::string float_text(double value);
// `s` in double quotes with `"` and `\` escaped, \n \t \r \0 for those
// controls, and \u{hex} for other characters that would not show: controls,
// format characters, separators, spaces other than ' ' (U+00A0 -> \u{a0}),
// combining marks, private-use and unassigned code points.
std::string quoted(std::string_view s);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// "unknown variant `x`, expected one of `a`, `b`" / "expected `a`" /
// "there are no variants".
std::string unknown_variant(std::string_view given, std::span<const std::string_view> variants);

// A float written to JSON as its shortest decimal: 0.8f -> 0.8.
Json float_json(float value);

// ---- codecs ----------------------------------------------------------------

// Codec<T> knows how to read and write T:
//   static std::string expected();
//   static Result<void> read(const Json& value, T& out);
//   static Json write(const T& value);
template <class T, class Enable = void>
struct Codec;

template <class T>
std::string expected_text() {
  return Codec<T>::expected();
}

// Reads `value` into `out`. On failure `out` may be partly written.
template <class T>
Result<void> decode_into(const Json& value, T& out) {
  return Codec<T>::read(value, out);
}

template <class T>
Result<T> decode(const Json& value) {
  T out{};
  KYV_TRY_VOID(Codec<T>::read(value, out));
  return out;
}

// Parses `text` (core/json_parse.h) and reads it as T.
template <class T>
Result<T> decode_text(std::string_view text) {
  KYV_TRY(Json value, parse_json(text));
  return decode<T>(value);
}

template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
inline constexpr bool is_optional_v = IsOptional<T>::value;

namespace detail {

// Reads a whole JSON number into the range [min, max]; `expected` names the type.
Result<void> read_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view expected,
                         std::int64_t& out);
Result<void> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected, std::uint64_t& out);
Result<void> read_number(const Json& v, std::string_view expected, double& out);
Json without_marks(const Json& v);

// "struct Foo" from "ns::Foo".
constexpr std::string_view short_name(std::string_view qualified) {
  auto pos = qualified.rfind("::");
  std::string_view s = pos == std::string_view::npos ? qualified : qualified.substr(pos + 2);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return s;
}

template <class T>
constexpr std::string_view integer_word() {
  if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 1) return "i8";
    else if constexpr (sizeof(T) == 2) return "i16";
    else if constexpr (sizeof(T) == 4) return "i32";
    else return "i64";
  } else {
    if constexpr (sizeof(T) == 1) return "u8";
    else if constexpr (sizeof(T) == 2) return "u16";
    else if constexpr (sizeof(T) == 4) return "u32";
    else return "u64";
  }
}

}  // namespace detail

template <>
struct Codec<std::string> {
  static std::string expected() { return "a string"; }
  static Result<void> read(const Json& v, std::string& out) {
    if (!v.is_string()) return fail(invalid_type(v, "a string"));
    out = v.get_ref<const std::string&>();
    return ok();
  }
  static Json write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static std::string expected() { return "a boolean"; }
  static Result<void> read(const Json& v, bool& out) {
    if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
    out = v.get<bool>();
    return ok();
  }
  static Json write(bool v) { return v; }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8>> {
  static std::string expected() { return std::string(detail::integer_word<T>()); }
  static Result<void> read(const Json& v, T& out) {
    if constexpr (std::is_signed_v<T>) {
      std::int64_t x = 0;
      KYV_TRY_VOID(detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                       detail::integer_word<T>(), x));
      out = static_cast<T>(x);
    } else {
      std::uint64_t x = 0;
      KYV_TRY_VOID(detail::read_unsigned(v, std::numeric_limits<T>::max(), detail::integer_word<T>(), x));
      out = static_cast<T>(x);
    }
    return ok();
  }
  static Json write(T v) { return v; }
};

template <>
struct Codec<Usize> {
  static std::string expected() { return "usize"; }
  static Result<void> read(const Json& v, Usize& out) {
    return detail::read_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "usize", out.value);
  }
  static Json write(Usize v) { return v.value; }
};

template <>
struct Codec<Isize> {
  static std::string expected() { return "isize"; }
  static Result<void> read(const Json& v, Isize& out) {
    return detail::read_signed(v, std::numeric_limits<std::int64_t>::min(),
                               std::numeric_limits<std::int64_t>::max(), "isize", out.value);
  }
  static Json write(Isize v) { return v.value; }
};

template <>
struct Codec<double> {
  static std::string expected() { return "f64"; }
  static Result<void> read(const Json& v, double& out) { return detail::read_number(v, "f64", out); }
  static Json write(double v) { return v; }
};

template <>
struct Codec<float> {
  static std::string expected() { return "f32"; }
  static Result<void> read(const Json& v, float& out) {
    double x = 0;
    KYV_TRY_VOID(detail::read_number(v, "f32", x));
    out = static_cast<float>(x);
    return ok();
  }
  static Json write(float v) { return float_json(v); }
};

// Any JSON value, taken whole (null included), without parser marks.
template <>
struct Codec<Json> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<void> read(const Json& v, Json& out) {
    out = detail::without_marks(v);
    return ok();
  }
  static Json write(const Json& v) { return v; }
};

// Any JSON value with its object keys in ascending order.
template <>
struct Codec<SortedJson> {
  static std::string expected() { return "any valid JSON value"; }
  static Result<void> read(const Json& v, SortedJson& out) {
    out = SortedJson(detail::without_marks(v));
    return ok();
  }
  static Json write(const SortedJson& v) { return Json(v); }
};

template <class T>
struct Codec<std::optional<T>> {
  static std::string expected() { return Codec<T>::expected(); }
  static Result<void> read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return ok();
    }
    T inner{};
    KYV_TRY_VOID(Codec<T>::read(v, inner));
    out = std::move(inner);
    return ok();
  }
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string expected() { return "a sequence"; }
  static Result<void> read(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
    out.clear();
    out.reserve(v.size());
    for (const Json& element : v) {
      T item{};
      KYV_TRY_VOID(Codec<T>::read(element, item));
      out.push_back(std::move(item));
    }
    return ok();
  }
  static Json write(const std::vector<T>& v) {
    Json out = Json::array();
    for (const T& item : v) out.push_back(Codec<T>::write(item));
    return out;
  }
};

namespace detail {
template <class MapT, class V>
Result<void> read_map(const Json& v, MapT& out) {
  if (!v.is_object()) return fail(invalid_type(v, "a map"));
  out.clear();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (is_json_mark_key(it.key())) continue;
    V item{};
    KYV_TRY_VOID(Codec<V>::read(it.value(), item));
    out[it.key()] = std::move(item);  // ordered_map has no insert_or_assign
  }
  return ok();
}
template <class MapT, class V>
Json write_map(const MapT& m) {
  Json out = Json::object();
  for (const auto& [key, value] : m) out[key] = Codec<V>::write(value);
  return out;
}
}  // namespace detail

template <class V>
struct Codec<std::map<std::string, V>> {
  static std::string expected() { return "a map"; }
  static Result<void> read(const Json& v, std::map<std::string, V>& out) {
    return detail::read_map<std::map<std::string, V>, V>(v, out);
  }
  static Json write(const std::map<std::string, V>& m) { return detail::write_map<std::map<std::string, V>, V>(m); }
};

template <class V>
struct Codec<OrderedMap<V>> {
  static std::string expected() { return "a map"; }
  static Result<void> read(const Json& v, OrderedMap<V>& out) { return detail::read_map<OrderedMap<V>, V>(v, out); }
  static Json write(const OrderedMap<V>& m) { return detail::write_map<OrderedMap<V>, V>(m); }
};

// ---- records -----------------------------------------------------------------

namespace detail {
inline void too_many_aliases() {}
}  // namespace detail

template <class C, class M>
struct Field {
  using Record = C;
  using Member = M;
  static constexpr std::size_t kMaxAliases = 4;

  std::string_view key;
  M C::*member = nullptr;
  bool has_default = false;
  bool omit_none = false;
  std::array<std::string_view, kMaxAliases> aliases{};
  std::size_t alias_count = 0;

  // Absent -> the member keeps its default value.
  constexpr Field or_default() const {
    Field f = *this;
    f.has_default = true;
    return f;
  }
  // A none optional is left out of `to_json` instead of written as null.
  constexpr Field omit_if_none() const {
    static_assert(is_optional_v<M>, "omit_if_none() is for std::optional members");
    Field f = *this;
    f.omit_none = true;
    return f;
  }
  // One more accepted key (reading only).
  constexpr Field alias(std::string_view other) const {
    Field f = *this;
    if (f.alias_count == kMaxAliases) {
      detail::too_many_aliases();  // not a constant expression: fails the build
      return f;
    }
    f.aliases[f.alias_count++] = other;
    return f;
  }
  constexpr bool matches(std::string_view k) const {
    if (k == key) return true;
    for (std::size_t i = 0; i < alias_count; ++i)
      if (k == aliases[i]) return true;
    return false;
  }
};

template <class C, class M>
constexpr Field<C, M> field(M C::*member, std::string_view key) {
  Field<C, M> f;
  f.key = key;
  f.member = member;
  return f;
}

template <class C, class... Fs>
struct RecordDesc {
  std::string_view name;
  std::tuple<Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);
};

template <class C, class... Fs>
constexpr RecordDesc<C, Fs...> record(std::string_view name, Fs... fields) {
  static_assert((std::is_base_of_v<typename Fs::Record, C> && ...), "every field must belong to the record");
  return RecordDesc<C, Fs...>{name, std::tuple<Fs...>(fields...)};
}

template <class T>
concept DeclaredRecord = requires { kyv_record_of(static_cast<const T*>(nullptr)); };

template <DeclaredRecord T>
inline constexpr auto record_desc_v = kyv_record_of(static_cast<const T*>(nullptr));

namespace detail {

std::string record_length_expected(std::string_view name, std::size_t fields);

// Whether the repeated-key list of a parsed object names `key`.
bool marked_duplicate(const Json* duplicates, std::string_view key);

template <class T, class F>
Result<void> read_field(const Json& v, const F& f, T& out) {
  return Codec<typename F::Member>::read(v, out.*(f.member));
}

// Calls fn(field, index) for each field in order until it returns false.
template <class Desc, class Fn, std::size_t... I>
constexpr void for_each_field(const Desc& desc, Fn&& fn, std::index_sequence<I...>) {
  (void)(fn(std::get<I>(desc.fields), I) && ...);
}

template <class T, class Desc, std::size_t... I>
Result<void> read_record_object(const Json& v, const Desc& desc, T& out, std::index_sequence<I...> indices) {
  constexpr std::size_t n = sizeof...(I);
  std::array<bool, (n == 0 ? 1 : n)> seen{};
  const Json* duplicates = duplicate_keys_of(v);
  Result<void> status = ok();
  for (auto it = v.begin(); it != v.end() && status; ++it) {
    const std::string& key = it.key();
    // The first field whose key or alias matches takes the member.
    for_each_field(
        desc,
        [&](const auto& f, std::size_t i) {
          if (!f.matches(key)) return true;
          if (seen[i] || marked_duplicate(duplicates, key)) {
            status = fail(duplicate_field(f.key));
          } else {
            seen[i] = true;
            status = read_field(it.value(), f, out);
          }
          return false;
        },
        indices);
  }
  if (!status) return status;
  for_each_field(
      desc,
      [&](const auto& f, std::size_t i) {
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        if (seen[i] || f.has_default) return true;
        if constexpr (is_optional_v<M>) {
          (out.*(f.member)).reset();
          return true;
        } else {
          status = fail(missing_field(f.key));
          return false;
        }
      },
      indices);
  return status;
}

template <class T, class Desc, std::size_t... I>
Result<void> read_record_array(const Json& v, const Desc& desc, T& out, std::index_sequence<I...> indices) {
  constexpr std::size_t n = sizeof...(I);
  const std::size_t given = v.size();
  Result<void> status = ok();
  for_each_field(
      desc,
      [&](const auto& f, std::size_t i) {
        if (i < given) {
          status = read_field(v[i], f, out);
        } else if (!f.has_default) {
          status = fail(invalid_length(i, record_length_expected(desc.name, n)));
        }
        return bool(status);
      },
      indices);
  if (!status) return status;
  if (given > n) return fail(invalid_length(given, "fewer elements in array"));
  return ok();
}

template <class T, class Desc, std::size_t... I>
Json write_record(const T& value, const Desc& desc, std::index_sequence<I...>) {
  Json out = Json::object();
  (
      [&] {
        const auto& f = std::get<I>(desc.fields);
        using M = typename std::remove_cvref_t<decltype(f)>::Member;
        const M& member = value.*(f.member);
        if constexpr (is_optional_v<M>) {
          if (!member && f.omit_none) return;
        }
        out[std::string(f.key)] = Codec<M>::write(member);
      }(),
      ...);
  return out;
}

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
  static constexpr const auto& desc() { return record_desc_v<T>; }
  using Indices = std::make_index_sequence<std::remove_cvref_t<decltype(record_desc_v<T>)>::size>;

  static std::string expected() { return "struct " + std::string(desc().name); }
  static Result<void> read(const Json& v, T& out) {
    if (v.is_object()) return detail::read_record_object(v, desc(), out, Indices{});
    if (v.is_array()) return detail::read_record_array(v, desc(), out, Indices{});
    return fail(invalid_type(v, expected()));
  }
  static Json write(const T& v) { return detail::write_record(v, desc(), Indices{}); }
};

// ---- enumerations ------------------------------------------------------------

template <class E>
struct Variant {
  E value;
  std::string_view name;
};

template <class E, std::size_t N>
struct EnumDesc {
  std::string_view name;
  std::array<Variant<E>, N> variants;
};

template <class E, std::size_t N>
constexpr EnumDesc<E, N> enumeration(std::string_view name, std::array<Variant<E>, N> variants) {
  return EnumDesc<E, N>{name, variants};
}

template <class T>
concept DeclaredEnum = requires { kyv_enum_of(static_cast<const T*>(nullptr)); };

template <DeclaredEnum T>
inline constexpr auto enum_desc_v = kyv_enum_of(static_cast<const T*>(nullptr));

// The variant name of an enumeration value ("" for a value outside the table).
template <DeclaredEnum E>
constexpr std::string_view variant_name(E value) {
  for (const auto& v : enum_desc_v<E>.variants)
    if (v.value == value) return v.name;
  return {};
}

// The value named `name`, if any.
template <DeclaredEnum E>
constexpr std::optional<E> variant_of(std::string_view name) {
  for (const auto& v : enum_desc_v<E>.variants)
    if (v.name == name) return v.value;
  return std::nullopt;
}

// Enumerations declared with KYV_ENUM_ACCEPTS_UNIT_OBJECT also read the form
// {"name": null}: an object of exactly one member, the variant's name, whose
// value is null.
template <class T>
concept UnitObjectEnum = requires { kyv_enum_accepts_unit_object(static_cast<const T*>(nullptr)); };

template <DeclaredEnum E>
struct Codec<E> {
  static std::string expected() { return "enum " + std::string(enum_desc_v<E>.name); }
  static Result<void> read(const Json& v, E& out) {
    if constexpr (UnitObjectEnum<E>) {
      if (v.is_object()) {
        if (v.size() != 1 || duplicate_keys_of(v) != nullptr) return fail(invalid_type(v, expected()));
        if (!v.begin().value().is_null()) return fail(invalid_type(v.begin().value(), "unit"));
        return read_name(v.begin().key(), out);
      }
    }
    if (!v.is_string()) return fail(invalid_type(v, expected()));
    return read_name(v.get_ref<const std::string&>(), out);
  }
  static Json write(E v) { return std::string(variant_name(v)); }

 private:
  static Result<void> read_name(const std::string& name, E& out) {
    if (auto found = variant_of<E>(name)) {
      out = *found;
      return ok();
    }
    std::array<std::string_view, enum_desc_v<E>.variants.size()> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = enum_desc_v<E>.variants[i].name;
    return fail(unknown_variant(name, names));
  }
};

// ---- internally tagged unions -------------------------------------------------

template <class T, std::size_t N>
struct TaggedDesc {
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, N> tags;
};

template <class T, class... Tags>
constexpr TaggedDesc<T, sizeof...(Tags)> tagged(std::string_view name, std::string_view tag_key, Tags... tags) {
  static_assert(sizeof...(Tags) == std::variant_size_v<decltype(T::value)>,
                "one tag per alternative of the variant");
  return TaggedDesc<T, sizeof...(Tags)>{name, tag_key, {std::string_view(tags)...}};
}

template <class T>
concept DeclaredTagged = requires { kyv_tagged_of(static_cast<const T*>(nullptr)); };

template <DeclaredTagged T>
inline constexpr auto tagged_desc_v = kyv_tagged_of(static_cast<const T*>(nullptr));

template <DeclaredTagged T>
struct Codec<T> {
  using V = decltype(T::value);
  static constexpr std::size_t N = std::variant_size_v<V>;

  static std::string expected() { return "internally tagged enum " + std::string(tagged_desc_v<T>.name); }

  static Result<void> read(const Json& v, T& out) {
    const auto& desc = tagged_desc_v<T>;
    if (!v.is_object()) return fail(invalid_type(v, expected()));
    auto tag_it = v.find(std::string(desc.tag_key));
    if (tag_it == v.end()) return fail(missing_field(desc.tag_key));
    if (!tag_it->is_string()) return fail(invalid_type(*tag_it, "variant identifier"));
    const auto& tag = tag_it->template get_ref<const std::string&>();
    if (const Json* dups = duplicate_keys_of(v); detail::marked_duplicate(dups, desc.tag_key))
      return fail(duplicate_field(desc.tag_key));
    return read_alternative(v, tag, out, std::make_index_sequence<N>{});
  }

  static Json write(const T& v) {
    const auto& desc = tagged_desc_v<T>;
    Json body = std::visit(
        [](const auto& alt) { return Codec<std::remove_cvref_t<decltype(alt)>>::write(alt); }, v.value);
    Json out = Json::object();
    out[std::string(desc.tag_key)] = std::string(desc.tags[v.value.index()]);
    for (auto it = body.begin(); it != body.end(); ++it) out[it.key()] = it.value();
    return out;
  }

 private:
  template <std::size_t... I>
  static Result<void> read_alternative(const Json& v, const std::string& tag, T& out, std::index_sequence<I...>) {
    const auto& desc = tagged_desc_v<T>;
    Result<void> status = fail(unknown_variant(tag, desc.tags));
    (void)((desc.tags[I] == tag ? (status =
                                       [&]() -> Result<void> {
                                         std::variant_alternative_t<I, V> alt{};
                                         KYV_TRY_VOID(Codec<decltype(alt)>::read(v, alt));
                                         out.value = std::move(alt);
                                         return ok();
                                       }(),
                                   true)
                                : false) ||
           ...);
    return status;
  }
};

}  // namespace kyv::decode

// Declares the fields of a record type; use after the struct, in its namespace.
#define KYV_RECORD(Type, ...)                                                                      \
  [[maybe_unused]] constexpr auto kyv_record_of(const Type*) {                                   \
    using KyvSelf = Type;                                                                         \
    return ::kyv::decode::record<KyvSelf>(::kyv::decode::detail::short_name(#Type) __VA_OPT__(,) __VA_ARGS__); \
  }                                                                                               \
  static_assert(true)

// One field of a KYV_RECORD: the member and its JSON key.
#define KYV_FIELD(member, key) ::kyv::decode::field(&KyvSelf::member, key)

// Declares the variants of an enumeration: KYV_ENUM(Tone, {Tone::Calm, "calm"}, ...).
#define KYV_ENUM(Type, ...)                                                           \
  [[maybe_unused]] constexpr auto kyv_enum_of(const Type*) {                         \
    return ::kyv::decode::enumeration<Type>(::kyv::decode::detail::short_name(#Type), \
                                            std::to_array<::kyv::decode::Variant<Type>>({__VA_ARGS__})); \
  }                                                                                  \
  static_assert(true)

// Lets an enumeration declared with KYV_ENUM also be read from {"name": null}.
#define KYV_ENUM_ACCEPTS_UNIT_OBJECT(Type)                                 \
  [[maybe_unused]] constexpr bool kyv_enum_accepts_unit_object(const Type*) { \
    return true;                                                           \
  }                                                                        \
  static_assert(true)

// Declares an internally tagged union: a struct with one member `value` of
// type std::variant<Records...>, the tag key and one tag per alternative.
#define KYV_TAGGED(Type, tag_key, ...)                                                              \
  [[maybe_unused]] constexpr auto kyv_tagged_of(const Type*) {                                     \
    return ::kyv::decode::tagged<Type>(::kyv::decode::detail::short_name(#Type), tag_key, __VA_ARGS__); \
  }                                                                                                \
  static_assert(true)
