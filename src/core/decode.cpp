#include "core/decode.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/utf8.h"

namespace kyv::decode {

namespace {

// Characters written as \u{..} inside a quoted found value: the ones that
// would be invisible or would change their neighbours: controls, format
// characters, separators and spaces other than ' ', private use, surrogates,
// unassigned code points, and combining marks.
bool escaped_in_debug(char32_t c) {
  if (c < 0x7F) return c < 0x20;
  if ((c >= 0x1F3FB && c <= 0x1F3FF) || c == 0xFF9E || c == 0xFF9F) return true;  // extend the previous glyph
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string float_text(double value) {
  // Shortest round-trip digits, laid out positionally for moderate exponents
  // and as d.ddde±x otherwise; always with a decimal point or an exponent.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  std::string out;
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) return out + "0.0";

  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));  // "d.ddde+xx"
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  const int k = point - length;    // value = digits * 10^k

  if (k >= 0 && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(point - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(point - 1);
  }
  return out;
}

std::string quoted(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (auto it = utf8::chars(s).begin(); it != utf8::chars(s).end(); ++it) {
    const char32_t c = *it;
    if (!it.valid()) {
      // Bytes that are not UTF-8 are kept as they are.
      out.append(s.substr(it.offset(), it.size()));
      continue;
    }
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (escaped_in_debug(c)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          out.append(s.substr(it.offset(), it.size()));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string found_text(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + decode::quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found_text(found), expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found_text(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) { return fmt::format("duplicate field `{}`", name); }

std::string unknown_variant(std::string_view given, std::span<const std::string_view> variants) {
  std::string out = fmt::format("unknown variant `{}`, ", given);
  if (variants.empty()) return out + "there are no variants";
  if (variants.size() == 1) return out + fmt::format("expected `{}`", variants[0]);
  out += "expected one of ";
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", variants[i]);
  }
  return out;
}

Json float_json(float value) {
  if (!std::isfinite(value)) return Json(nullptr);  // JSON has no NaN or infinity
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return Json(widened);
}

namespace detail {

Result<void> read_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view expected,
                         std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x > static_cast<std::uint64_t>(max)) return fail(invalid_value(v, expected));
    out = static_cast<std::int64_t>(x);
    return ok();
  }
  if (v.is_number_integer()) {
    const auto x = v.get<std::int64_t>();
    if (x < min || x > max) return fail(invalid_value(v, expected));
    out = x;
    return ok();
  }
  return fail(invalid_type(v, expected));
}

Result<void> read_unsigned(const Json& v, std::uint64_t max, std::string_view expected, std::uint64_t& out) {
  // number_integer covers values built in code from signed types too.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto x = v.get<std::int64_t>();
    if (x < 0 || static_cast<std::uint64_t>(x) > max) return fail(invalid_value(v, expected));
    out = static_cast<std::uint64_t>(x);
    return ok();
  }
  if (v.is_number_unsigned()) {
    const auto x = v.get<std::uint64_t>();
    if (x > max) return fail(invalid_value(v, expected));
    out = x;
    return ok();
  }
  return fail(invalid_type(v, expected));
}

Result<void> read_number(const Json& v, std::string_view expected, double& out) {
  if (!v.is_number()) return fail(invalid_type(v, expected));
  out = v.get<double>();
  return ok();
}

Json without_marks(const Json& v) {
  Json copy = v;
  strip_json_marks(copy);
  return copy;
}

std::string record_length_expected(std::string_view name, std::size_t fields) {
  return fmt::format("struct {} with {} element{}", name, fields, fields == 1 ? "" : "s");
}

bool marked_duplicate(const Json* duplicates, std::string_view key) {
  if (duplicates == nullptr || !duplicates->is_array()) return false;
  for (const Json& name : *duplicates)
    if (name.is_string() && name.get_ref<const std::string&>() == key) return true;
  return false;
}

}  // namespace detail

}  // namespace kyv::decode
