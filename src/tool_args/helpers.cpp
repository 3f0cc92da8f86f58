#include "tool_args/helpers.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ai_client/deltas.h"
#include "core/json_parse.h"
#include "core/utf8.h"
#include "tool_args/numbers.h"

namespace kyv::agent::tools::helpers {

namespace {

constexpr std::uint64_t kI64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

template <class J>
std::optional<std::uint64_t> u64_loose(const J& value) {
  if (value.is_boolean()) return value.template get<bool>() ? 1 : 0;
  if (value.is_number_unsigned()) return std::min(value.template get<std::uint64_t>(), kI64Max);
  if (value.is_number_integer()) {
    const std::int64_t n = value.template get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
  }
  if (value.is_number_float()) {
    const double cut = std::trunc(value.template get<double>());
    if (std::isnan(cut) || cut < 0) return std::nullopt;  // -0.5 cuts to -0.0, which is not below zero
    if (cut >= 9223372036854775808.0) return kI64Max;
    return static_cast<std::uint64_t>(cut);
  }
  if (value.is_string()) {
    auto n = parse_signed_decimal(utf8::trim(value.template get_ref<const std::string&>()));
    if (!n || *n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
  }
  return std::nullopt;
}

template <class J>
std::optional<bool> bool_loose(const J& value) {
  if (value.is_boolean()) return value.template get<bool>();
  if (value.is_number()) return value.template get<double>() != 0.0;
  if (value.is_string()) {
    const std::string word = utf8::to_ascii_lower(utf8::trim(value.template get_ref<const std::string&>()));
    for (std::string_view yes : {"1", "y", "on", "yes", "true"})
      if (word == yes) return true;
    for (std::string_view no : {"0", "n", "no", "off", "false"})
      if (word == no) return false;
  }
  return std::nullopt;
}

bool looks_like_json_container(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  return (trimmed.front() == '[' && trimmed.back() == ']') || (trimmed.front() == '{' && trimmed.back() == '}');
}

Result<SortedJson> parse_value(std::string_view text, const SortedJson*) { return parse_json_sorted(text); }
Result<Json> parse_value(std::string_view text, const Json*) {
  KYV_TRY(Json parsed, parse_json(text));
  strip_json_marks(parsed);
  return parsed;
}

template <class J>
J unstringify(J value) {
  if (!value.is_string()) return value;
  std::string_view trimmed = utf8::trim(value.template get_ref<const std::string&>());
  if (!looks_like_json_container(trimmed)) return value;
  auto parsed = parse_value(trimmed, static_cast<const J*>(nullptr));
  if (!parsed) return value;
  return std::move(*parsed);
}

std::optional<SortedJson> parse_object(std::string_view text) {
  auto parsed = parse_json_sorted(text);
  if (parsed && parsed->is_object()) return std::move(*parsed);
  return std::nullopt;
}

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// The position after the Unicode white space that starts at `pos`.
std::size_t skip_white(std::string_view text, std::size_t pos) {
  return text.size() - utf8::trim_start(text.substr(std::min(pos, text.size()))).size();
}

// The salvaged "append" flag: `"append"` as a key, a colon, then true/false.
std::optional<bool> salvage_append_flag(std::string_view text) {
  auto at = json_object_key_at(text, "append");
  if (!at) return std::nullopt;
  std::size_t pos = skip_white(text, *at + std::string_view("\"append\"").size());
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  std::string_view rest = text.substr(skip_white(text, pos + 1));
  if (rest.starts_with("true")) return true;
  if (rest.starts_with("false")) return false;
  return std::nullopt;
}

std::optional<SortedJson> salvage_writer_payload(std::string_view text) {
  auto content = extract_json_string_field_lenient(text, "content");
  if (!content || is_blank(*content)) return std::nullopt;
  SortedJson out = SortedJson::object();
  out["content"] = std::move(*content);
  auto kind = extract_json_string_field_lenient(text, "kind");
  out["kind"] = kind && !is_blank(*kind) ? std::move(*kind) : std::string("writer_write");
  if (auto path = extract_json_string_field_lenient(text, "path"); path && !is_blank(*path))
    out["path"] = std::move(*path);
  if (auto append = salvage_append_flag(text)) out["append"] = *append;
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The character of four hexadecimal digits, when they are that and name a
// valid character.
std::optional<char32_t> hex_char(std::string_view four) {
  if (four.size() != 4) return std::nullopt;
  char32_t code = 0;
  for (char c : four) {
    const int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    code = code * 16 + static_cast<char32_t>(d);
  }
  if (code >= 0xD800 && code <= 0xDFFF) return std::nullopt;
  return code;
}

// Whether a double quote at `quote` ends the value being read.
bool quote_ends_value(std::string_view text, std::size_t quote) {
  std::size_t pos = skip_white(text, quote + 1);
  if (pos >= text.size() || text[pos] == '}') return true;
  if (text[pos] != ',') return false;
  pos = skip_white(text, pos + 1);
  return pos < text.size() && text[pos] == '"';
}

const SortedJson* member(const SortedJson& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A string that is not blank, trimmed.
std::optional<std::string> non_blank_text(const SortedJson* value) {
  if (!value || !value->is_string()) return std::nullopt;
  std::string_view trimmed = utf8::trim(value->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The alias pair of "D": a non-blank `full` drops `alias`, otherwise a present
// `alias` takes its place whatever it holds.
void apply_delegation_alias(SortedJson& arguments, const char* full, const char* alias) {
  if (non_blank_text(member(arguments, full))) {
    arguments.erase(alias);
    return;
  }
  auto it = arguments.find(alias);
  if (it == arguments.end()) return;
  SortedJson value = std::move(*it);
  arguments.erase(it);
  arguments[full] = std::move(value);
}

}  // namespace

std::optional<std::uint64_t> json_u64_loose(const SortedJson& value) { return u64_loose(value); }
std::optional<std::uint64_t> json_u64_loose(const Json& value) { return u64_loose(value); }
std::optional<bool> json_bool_loose(const SortedJson& value) { return bool_loose(value); }
std::optional<bool> json_bool_loose(const Json& value) { return bool_loose(value); }

std::optional<std::string> extract_job_id(const SortedJson& arguments) {
  const SortedJson* value = member(arguments, "jobId");
  if (!value) value = member(arguments, "job_id");
  return non_blank_text(value);
}

SortedJson unstringify_json(SortedJson value) { return unstringify(std::move(value)); }
Json unstringify_json(Json value) { return unstringify(std::move(value)); }

std::optional<SortedJson> object_from_maybe_stringified(const SortedJson& value) {
  if (value.is_object()) return value;
  if (!value.is_string()) return std::nullopt;
  const std::string& text = value.get_ref<const std::string&>();
  if (auto whole = parse_object(text)) return whole;
  std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  if (auto object = parse_object(trimmed)) return object;
  return salvage_writer_payload(trimmed);
}

std::optional<std::size_t> json_object_key_at(std::string_view text, std::string_view key) {
  const std::string pattern = fmt::format("\"{}\"", key);
  for (std::size_t at = text.find(pattern); at != std::string_view::npos; at = text.find(pattern, at + 1)) {
    std::string_view before = utf8::trim_end(text.substr(0, at));
    if (!before.empty() && (before.back() == '{' || before.back() == ',')) return at;
  }
  return std::nullopt;
}

std::optional<std::string> extract_json_string_field_lenient(std::string_view text, std::string_view key) {
  auto at = json_object_key_at(text, key);
  if (!at) return std::nullopt;
  std::size_t pos = skip_white(text, *at + key.size() + 2);
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  pos = skip_white(text, pos + 1);
  if (pos >= text.size() || text[pos] != '"' || pos + 1 >= text.size()) return std::nullopt;
  ++pos;
  std::string out;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      if (quote_ends_value(text, pos)) return out;
      out.push_back('"');
      ++pos;
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      ++pos;
      continue;
    }
    if (pos + 1 >= text.size()) return std::nullopt;  // a backslash that ends the text
    const char escaped = text[pos + 1];
    pos += 2;
    switch (escaped) {
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Four characters, not bytes: a multi-byte character there is simply
        // not a hexadecimal digit.
        const std::size_t end = pos + utf8::byte_offset(text.substr(pos), 4);
        if (auto ch = hex_char(text.substr(pos, end - pos))) {
          utf8::append(out, *ch);
          pos = end;
        }
        // Otherwise the backslash and the u are dropped and reading goes on.
        break;
      }
      default:
        // Quote, slash, backslash and every other character stand for themselves.
        out.push_back(escaped);
        break;
    }
  }
  return std::nullopt;
}

std::string strip_bracketed(std::string_view text, std::string_view open, char close) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t marker = open.empty() ? std::string_view::npos : text.find(open, pos);
    if (marker == std::string_view::npos) break;
    out.append(text.substr(pos, marker - pos));
    const std::size_t closing = text.find(close, marker + open.size());
    if (closing == std::string_view::npos) {
      pos = marker;
      break;
    }
    pos = closing + 1;
  }
  out.append(text.substr(pos));
  return out;
}

Result<std::uint32_t> deserialize_u32_loose(const Json& value) {
  auto n = json_u64_loose(value);
  if (!n || *n > std::numeric_limits<std::uint32_t>::max())
    return fail(fmt::format("无法解析为 u32: {}", dump_compact(value)));
  return static_cast<std::uint32_t>(*n);
}

Result<std::optional<std::uint8_t>> deserialize_opt_u8_loose(const Json& value) {
  if (value.is_null()) return std::optional<std::uint8_t>();
  auto n = json_u64_loose(value);
  if (!n || *n > std::numeric_limits<std::uint8_t>::max())
    return fail(fmt::format("无法解析为 u8: {}", dump_compact(value)));
  return std::optional<std::uint8_t>(static_cast<std::uint8_t>(*n));
}

Result<std::optional<bool>> deserialize_opt_bool_loose(const Json& value) {
  if (value.is_null()) return std::optional<bool>();
  auto flag = json_bool_loose(value);
  if (!flag) return fail(fmt::format("无法解析为布尔: {}", dump_compact(value)));
  return flag;
}

SortedJson normalize_tool_args_for_dispatch(std::string_view tool_name, SortedJson arguments) {
  if (auto inner = ai_client::unwrap_double_function_call(tool_name, arguments)) arguments = std::move(*inner);
  if (!arguments.is_object()) return arguments;
  for (std::string_view key : kStringifiedArgumentKeys) {
    auto it = arguments.find(key);
    if (it != arguments.end()) *it = unstringify_json(std::move(*it));
  }
  if (tool_name == "D") {
    apply_delegation_alias(arguments, "role", "r");
    apply_delegation_alias(arguments, "goal", "g");
  }
  return arguments;
}

std::string normalize_fr_action(std::string_view mode) {
  std::string word = utf8::to_ascii_lower(utf8::trim(mode));
  if (word.empty() || word == "r") return "read";
  if (word == "i") return "image";
  if (word == "o") return "outline";
  if (word == "s") return "section";
  return word;
}

Result<SortedJson> build_im_internal_dispatch_payload(const SortedJson& arguments) {
  std::string body;
  for (const char* key : {"text", "txt", "md", "markdown"}) {
    const SortedJson* value = member(arguments, key);
    if (!value) continue;
    if (value->is_string()) body = std::string(utf8::trim(value->get_ref<const std::string&>()));
    break;
  }
  if (body.empty()) return fail(std::string(kImBodyMissingText));

  SortedJson payload = SortedJson::object();
  const char* body_key = non_blank_text(member(arguments, "md"))         ? "md"
                         : non_blank_text(member(arguments, "markdown")) ? "markdown"
                                                                          : "text";
  payload[body_key] = std::move(body);

  if (const SortedJson* to = member(arguments, "to")) payload["to"] = *to;
  // The first key present decides; an unusable value is not backed up.
  auto first_present = [&](const char* main, const char* alias) {
    const SortedJson* value = member(arguments, main);
    return value ? value : member(arguments, alias);
  };
  if (auto channel = non_blank_text(first_present("channel", "c"))) payload["channel"] = std::move(*channel);
  // Here the first usable value wins.
  auto first_usable = [&](const char* main, const char* alias) {
    auto text = non_blank_text(member(arguments, main));
    return text ? text : non_blank_text(member(arguments, alias));
  };
  if (auto chat_type = first_usable("chatType", "chat_type")) payload["chatType"] = std::move(*chat_type);
  if (auto send_mode = first_usable("sendMode", "send_mode")) payload["sendMode"] = std::move(*send_mode);
  if (auto task_id = non_blank_text(first_present("taskId", "task_id"))) payload["taskId"] = std::move(*task_id);
  if (const SortedJson* tracking = member(arguments, "tracking")) payload["tracking"] = *tracking;

  for (const char* key : {"cp", "cardPayload", "title", "ip", "ips", "ik", "iks", "pos", "imageLibraryPath",
                          "imageLibraryPaths", "imageImgKey", "imageImgKeys", "imagePosition", "p", "path", "file"}) {
    const SortedJson* value = member(arguments, key);
    if (value && !value->is_null()) payload[key] = *value;
  }
  return payload;
}

}  // namespace kyv::agent::tools::helpers
