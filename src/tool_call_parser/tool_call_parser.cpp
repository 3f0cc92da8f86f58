#include "tool_call_parser/tool_call_parser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "core/env.h"
#include "core/json_parse.h"
#include "core/utf8.h"

namespace kyv::tool_call_parser {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kDsmlBar = "｜DSML｜";

// Repeated searches for one needle from positions that only move forward.
// A search whose answer lies at or after the new start is answered again
// without rescanning, so loops over "anywhere in the rest" stay linear.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view haystack, std::string_view needle) : haystack_(haystack), needle_(needle) {}

  std::size_t find(std::size_t from) {
    if (searched_ && from >= from_ && (found_ == std::string_view::npos || found_ >= from)) return found_;
    searched_ = true;
    from_ = from;
    found_ = haystack_.find(needle_, from);
    return found_;
  }

 private:
  std::string_view haystack_;
  std::string_view needle_;
  bool searched_ = false;
  std::size_t from_ = 0;
  std::size_t found_ = std::string_view::npos;
};

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }

std::optional<SortedJson> parse_strict(std::string_view text) {
  auto parsed = parse_json_sorted(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// [A-Za-z0-9_]+
bool is_call_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

SortedJson arguments_member(const SortedJson& object) {
  auto it = object.find("arguments");
  return it == object.end() ? SortedJson::object() : *it;
}

// A value written after "name=": leading double quotes, then leading single
// quotes dropped, cut at the first stop byte, trimmed.
std::string take_name_value(std::string_view rest, std::string_view stops) {
  std::size_t b = 0;
  while (b < rest.size() && rest[b] == '"') ++b;
  while (b < rest.size() && rest[b] == '\'') ++b;
  rest.remove_prefix(b);
  const std::size_t end = rest.find_first_of(stops);
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return utf8::from_lossy(utf8::trim(rest));
}

// A parameter value: its JSON reading, else the text itself.
// Text taken from the model's raw output is decoded lossily, so writing the
// call as JSON later cannot fail on a stray byte.
SortedJson value_from_text(std::string_view text) {
  if (auto v = parse_strict(text)) return std::move(*v);
  return SortedJson(utf8::from_lossy(text));
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t p = 0;
  for (;;) {
    const std::size_t at = text.find(from, p);
    if (at == std::string_view::npos) break;
    out.append(text.substr(p, at - p));
    out.append(to);
    p = at + from.size();
  }
  out.append(text.substr(p));
  return out;
}

// ---- "<tool_call>" blocks -------------------------------------------------

std::optional<ParsedTextToolCall> read_function_tags(std::string_view block) {
  std::string name;
  if (auto at = block.find("<function="); at != std::string_view::npos) {
    std::string_view rest = block.substr(at + 10);
    rest = rest.substr(0, rest.find('>'));
    rest = utf8::trim(rest);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    name = utf8::from_lossy(utf8::trim(rest));
  } else if (auto at2 = block.find("<function"); at2 != std::string_view::npos) {
    const std::size_t n = block.find("name=", at2 + 9);
    if (n == std::string_view::npos) return std::nullopt;
    name = take_name_value(block.substr(n + 5), "\"'>");
  } else {
    return std::nullopt;
  }
  if (name.empty()) return std::nullopt;

  SortedJson params = SortedJson::object();
  ForwardFinder open(block, "<parameter");
  ForwardFinder name_key(block, "name=");
  ForwardFinder gt(block, ">");
  ForwardFinder close(block, "</parameter>");
  std::size_t s = 0;
  for (;;) {
    const std::size_t at = open.find(s);
    if (at == std::string_view::npos) break;
    const std::size_t q = at + 10;
    std::string param;
    if (q < block.size() && block[q] == '=') {
      std::string_view rest = block.substr(q + 1);
      param = utf8::from_lossy(utf8::trim(rest.substr(0, rest.find('>'))));
    } else if (const std::size_t n = name_key.find(q); n != std::string_view::npos) {
      param = take_name_value(block.substr(n + 5), "\"'>");
    }
    const std::size_t end_of_tag = gt.find(q);
    if (end_of_tag == std::string_view::npos) break;
    const std::size_t value_start = end_of_tag + 1;
    const std::size_t value_end = close.find(value_start);
    if (value_end == std::string_view::npos) {
      s = value_start;
      continue;
    }
    const std::string_view value = utf8::trim(block.substr(value_start, value_end - value_start));
    s = value_end + 12;
    if (param.empty()) continue;
    params[param] = value_from_text(value);
  }

  ParsedTextToolCall call{std::move(name), SortedJson::object()};
  auto it = params.find("arguments");
  if (it != params.end() && it->is_object()) {
    call.arguments = *it;
  } else {
    call.arguments = std::move(params);
  }
  return call;
}

std::optional<ParsedTextToolCall> read_tag_block(std::string_view block) {
  using parse_xml_tool_calls::parse_json_with_basic_repair;
  auto v = parse_json_with_basic_repair(block);
  if (!v) {
    // A key written name= : first as "name=": (drop the "="), then as
    // "name="value (the colon and the value's opening quote were lost).
    const std::size_t at = block.find("\"name=\"");
    if (at != std::string_view::npos) {
      std::string first(block);
      first.replace(at, 7, "\"name\"");
      v = parse_json_with_basic_repair(first);
      if (!v) {
        std::string second(block);
        second.replace(at, 7, "\"name\":\"");
        v = parse_json_with_basic_repair(second);
      }
    }
  }
  if (v && v->is_object()) {
    auto name = v->find("name");
    if (name != v->end() && name->is_string()) {
      return ParsedTextToolCall{name->get<std::string>(), arguments_member(*v)};
    }
    if (v->size() == 1 && is_call_name(v->begin().key())) {
      const SortedJson& inner = v->begin().value();
      return ParsedTextToolCall{v->begin().key(), inner.is_object() ? inner : SortedJson::object()};
    }
  }
  return read_function_tags(block);
}

// Calls `visit` with the trimmed inside of each opening…closing pair, left to
// right; an opening marker without a closing one after it ends the scan.
template <class Visit>
void for_each_enclosed(std::string_view text, std::string_view opening, std::string_view closing, Visit visit) {
  std::size_t p = 0;
  for (;;) {
    const std::size_t open = text.find(opening, p);
    if (open == std::string_view::npos) break;
    const std::size_t inner = open + opening.size();
    const std::size_t close = text.find(closing, inner);
    if (close == std::string_view::npos) break;
    p = close + closing.size();
    visit(utf8::trim(text.substr(inner, close - inner)));
  }
}

std::vector<ParsedTextToolCall> parse_tag_blocks(std::string_view text) {
  std::vector<ParsedTextToolCall> calls;
  for_each_enclosed(text, "<tool_call>", "</tool_call>", [&](std::string_view block) {
    if (auto call = read_tag_block(block)) calls.push_back(std::move(*call));
  });
  return calls;
}

// ---- "[TOOL_CALLS]" blocks ------------------------------------------------

std::vector<ParsedTextToolCall> parse_bracket_blocks(std::string_view text) {
  std::vector<ParsedTextToolCall> calls;
  for_each_enclosed(text, "[TOOL_CALLS]", "[/TOOL_CALLS]", [&](std::string_view block) {
    auto v = parse_strict(block);
    if (!v) return;
    if (v->is_array()) {
      for (const SortedJson& element : *v) {
        if (auto call = extract_name_arguments_value(element)) calls.push_back(std::move(*call));
      }
    } else if (auto call = extract_name_arguments_value(*v)) {
      calls.push_back(std::move(*call));
    }
  });
  return calls;
}

// ---- DSML invoke blocks ---------------------------------------------------

SortedJson read_dsml_parameters(std::string_view block) {
  constexpr std::string_view kParam = "｜DSML｜parameter";
  constexpr std::string_view kParamClose = "</｜DSML｜parameter>";
  SortedJson params = SortedJson::object();
  ForwardFinder open(block, kParam);
  ForwardFinder name_key(block, "name=");
  ForwardFinder gt(block, ">");
  ForwardFinder close(block, kParamClose);
  std::size_t s = 0;
  for (;;) {
    const std::size_t m = open.find(s);
    if (m == std::string_view::npos) break;
    const std::size_t t = m + kParam.size();
    const std::size_t n = name_key.find(t);
    if (n == std::string_view::npos) {
      s = t;
      continue;
    }
    const std::string param = take_name_value(utf8::trim_start(block.substr(n + 5)), " \"'>\r\n");
    const std::size_t end_of_tag = gt.find(t);
    if (end_of_tag == std::string_view::npos) break;
    const std::size_t value_start = end_of_tag + 1;
    const std::size_t value_end = close.find(value_start);
    std::string_view value;
    if (value_end != std::string_view::npos) {
      value = utf8::trim(block.substr(value_start, value_end - value_start));
      s = value_end + kParamClose.size();
    } else {
      value = utf8::trim(block.substr(value_start));
      s = block.size();
    }
    if (param.empty()) continue;
    const std::string_view tag = block.substr(m, value_start - m);
    const bool marked_string = contains(tag, "string=\"true\"") || contains(tag, "string='true'");
    params[param] = marked_string ? SortedJson(utf8::from_lossy(value)) : value_from_text(value);
  }
  return params;
}

std::vector<ParsedTextToolCall> parse_dsml_blocks(std::string_view text) {
  constexpr std::string_view kInvoke = "｜DSML｜invoke";
  constexpr std::string_view kInvokeClose = "</｜DSML｜invoke>";
  std::vector<ParsedTextToolCall> calls;
  if (!contains(text, kDsmlBar) && !contains(text, "|DSML|") && !contains(text, "| DSML |")) return calls;
  const std::string normalised = replace_all(replace_all(text, "| DSML |", kDsmlBar), "|DSML|", kDsmlBar);
  const std::string_view n = normalised;
  if (!contains(n, kDsmlBar)) return calls;

  ForwardFinder name_key(n, "name=");
  ForwardFinder close(n, kInvokeClose);
  std::size_t p = 0;
  for (;;) {
    const std::size_t at = n.find(kInvoke, p);
    if (at == std::string_view::npos) break;
    const std::size_t r = at + kInvoke.size();
    p = r;
    const std::size_t name_at = name_key.find(r);
    if (name_at == std::string_view::npos) continue;
    std::string name = take_name_value(utf8::trim_start(n.substr(name_at + 5)), "\n\r \"'>");
    if (name.empty()) continue;
    const std::size_t block_end = close.find(r);
    const std::size_t end = block_end == std::string_view::npos ? n.size() : block_end;
    calls.push_back(ParsedTextToolCall{std::move(name), read_dsml_parameters(n.substr(r, end - r))});
    if (block_end == std::string_view::npos) break;
    p = block_end + kInvokeClose.size();
  }
  return calls;
}

// ---- fenced blocks and bare objects ---------------------------------------

bool is_call_fence_language(std::string_view language) {
  static constexpr std::string_view kLanguages[] = {"", "js", "json", "jsonc", "toolcall", "tool_call", "javascript"};
  for (std::string_view l : kLanguages) {
    if (language == l) return true;
  }
  return false;
}

struct ByteRange {
  std::size_t begin;
  std::size_t end;  // exclusive
};

void parse_fenced_blocks(std::string_view text, std::vector<ParsedTextToolCall>& calls,
                         std::vector<ByteRange>& fenced) {
  if (text.size() < 3) return;
  std::size_t i = 0;
  while (i + 3 <= text.size()) {
    const std::size_t fence = text.find(kFence, i);
    if (fence == std::string_view::npos) break;
    i = fence;
    const std::size_t lf = text.find('\n', i + 3);
    if (lf == std::string_view::npos) break;
    const std::string language = utf8::to_ascii_lower(utf8::trim(text.substr(i + 3, lf - (i + 3))));
    const std::size_t closing = text.find(kFence, lf + 1);
    if (closing == std::string_view::npos) break;
    if (is_call_fence_language(language)) {
      if (auto call = extract_name_arguments(text.substr(lf + 1, closing - (lf + 1)))) {
        calls.push_back(std::move(*call));
      }
    }
    fenced.push_back({i, closing + 3});
    i = closing + 3;
  }
}

// "{" followed, after ASCII white space, by the six bytes "name".
bool opens_name_object(std::string_view text, std::size_t i) {
  std::size_t k = i + 1;
  while (k < text.size() && (text[k] == ' ' || text[k] == '\t' || text[k] == '\n' || text[k] == '\r')) ++k;
  return text.substr(k, 6) == "\"name\"";
}

// Finds where the object opened at a "{" ends: outside a string "{" and "}"
// count depth and a double quote opens a string; inside one a backslash
// skips the next byte and a double quote closes it.
//
// Walking from every {"name" opening separately is quadratic on texts full
// of openings that never close, or nested many levels deep, so the walker
// remembers what its walks saw. A walk that starts at a "{" that an earlier
// walk read outside a string takes the same path from there, so it ends at
// the "}" that the earlier walk matched with that "{", or never ends when
// that "{" was still open at the end of the text. Openings an earlier walk
// read inside a string tell nothing; the failed walk before it usually read
// them out of phase, outside a string, so two failed walks are kept.
class ObjectWalker {
 public:
  explicit ObjectWalker(std::string_view text) : text_(text) {}

  // Position of the closing "}", or npos when the object never closes.
  std::size_t object_end(std::size_t start) {
    for (const Walk* walk : {&closed_, &failed_[0], &failed_[1]}) {
      if (auto end = walk->end_of(start)) return *end;
    }
    Walk walk;
    std::vector<std::size_t> open;  // indices into walk.braces of unmatched "{"
    bool in_string = false;
    const char* data = text_.data();
    for (std::size_t k = start; k < text_.size(); ++k) {
      const char c = data[k];
      if (in_string) {
        if (c == '\\') {
          ++k;
        } else if (c == '"') {
          in_string = false;
        }
        continue;
      }
      if (c == '{') {
        open.push_back(walk.braces.size());
        walk.braces.push_back({k, std::string_view::npos});
      } else if (c == '}') {
        walk.braces[open.back()].end = k;
        open.pop_back();
        if (open.empty()) {
          closed_ = std::move(walk);
          return k;
        }
      } else if (c == '"') {
        in_string = true;
      }
    }
    failed_[next_failed_] = std::move(walk);
    next_failed_ = 1 - next_failed_;
    return std::string_view::npos;
  }

 private:
  struct Brace {
    std::size_t position;  // of a "{" read outside a string
    std::size_t end;       // its matching "}", npos when none
  };
  struct Walk {
    std::vector<Brace> braces;  // ascending by position

    std::optional<std::size_t> end_of(std::size_t start) const {
      auto it = std::lower_bound(braces.begin(), braces.end(), start,
                                 [](const Brace& b, std::size_t p) { return b.position < p; });
      if (it == braces.end() || it->position != start) return std::nullopt;
      return it->end;
    }
  };

  std::string_view text_;
  Walk closed_;     // the last walk that closed
  Walk failed_[2];  // the last two walks that did not
  int next_failed_ = 0;
};

void parse_bare_objects(std::string_view text, const std::vector<ByteRange>& fenced,
                        std::vector<ParsedTextToolCall>& calls) {
  ObjectWalker walker(text);
  std::size_t i = 0;
  std::size_t r = 0;  // first fenced range that may still contain or follow i
  while (i < text.size()) {
    while (r < fenced.size() && fenced[r].end <= i) ++r;
    if (r < fenced.size() && fenced[r].begin <= i) {
      i = fenced[r].end;
      continue;
    }
    const std::size_t brace = text.find('{', i);
    if (brace == std::string_view::npos) break;
    if (r < fenced.size() && brace >= fenced[r].begin) {
      i = fenced[r].begin;
      continue;
    }
    i = brace;
    if (opens_name_object(text, i)) {
      const std::size_t end = walker.object_end(i);
      if (end != std::string_view::npos) {
        if (auto call = extract_name_arguments(text.substr(i, end + 1 - i))) {
          calls.push_back(std::move(*call));
          i = end + 1;
          continue;
        }
      }
    }
    ++i;
  }
}

std::vector<ParsedTextToolCall> parse_fenced_and_bare(std::string_view text, bool bare_objects) {
  std::vector<ParsedTextToolCall> calls;
  std::vector<ByteRange> fenced;
  parse_fenced_blocks(text, calls, fenced);
  if (bare_objects) parse_bare_objects(text, fenced, calls);
  return calls;
}

// ---- equality and de-duplication ------------------------------------------

std::size_t mix(std::size_t seed, std::size_t value) {
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Consistent with json_equal: equal values hash alike.
std::size_t json_hash(const SortedJson& v) {
  using T = SortedJson::value_t;
  const std::size_t kind = static_cast<std::size_t>(v.type());
  switch (v.type()) {
    case T::boolean:
      return mix(kind, v.get<bool>() ? 1 : 0);
    case T::number_integer:
      return mix(kind, std::hash<std::int64_t>{}(v.get<std::int64_t>()));
    case T::number_unsigned:
      return mix(kind, std::hash<std::uint64_t>{}(v.get<std::uint64_t>()));
    case T::number_float: {
      const double d = v.get<double>();
      if (d == 0.0 || std::isnan(d)) return mix(kind, 0);  // -0.0 equals 0.0
      return mix(kind, std::bit_cast<std::uint64_t>(d));
    }
    case T::string:
      return mix(kind, std::hash<std::string>{}(v.get_ref<const std::string&>()));
    case T::array: {
      std::size_t h = mix(kind, v.size());
      for (const auto& e : v) h = mix(h, json_hash(e));
      return h;
    }
    case T::object: {
      std::size_t h = mix(kind, v.size());
      for (auto it = v.begin(); it != v.end(); ++it) {
        h = mix(h, std::hash<std::string>{}(it.key()));
        h = mix(h, json_hash(it.value()));
      }
      return h;
    }
    default:
      return kind;
  }
}

std::size_t call_hash(const ParsedTextToolCall& call) {
  return mix(std::hash<std::string>{}(call.name), json_hash(call.arguments));
}

bool same_call(const ParsedTextToolCall& a, const ParsedTextToolCall& b) {
  return a.name == b.name && json_equal(a.arguments, b.arguments);
}

// The result list with a hash index, so that de-duplicating many calls does
// not compare every pair.
class ResultList {
 public:
  void push(ParsedTextToolCall call, TextToolCallSource source) {
    const std::size_t h = call_hash(call);
    auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it) {
      if (same_call(calls_[it->second].first, call)) return;
    }
    index_.emplace(h, calls_.size());
    calls_.emplace_back(std::move(call), source);
  }
  void push_all(std::vector<ParsedTextToolCall> phase, TextToolCallSource source) {
    for (auto& call : phase) push(std::move(call), source);
  }
  std::vector<SourcedToolCall> take() { return std::move(calls_); }

 private:
  std::vector<SourcedToolCall> calls_;
  std::unordered_multimap<std::size_t, std::size_t> index_;
};

}  // namespace

bool json_equal(const SortedJson& a, const SortedJson& b) {
  using T = SortedJson::value_t;
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case T::null:
      return true;
    case T::boolean:
      return a.get<bool>() == b.get<bool>();
    case T::number_integer:
      return a.get<std::int64_t>() == b.get<std::int64_t>();
    case T::number_unsigned:
      return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    case T::number_float:
      return a.get<double>() == b.get<double>();
    case T::string:
      return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case T::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case T::object: {
      if (a.size() != b.size()) return false;
      // Both maps are sorted by key, so members pair up in order.
      for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (x.key() != y.key() || !json_equal(x.value(), y.value())) return false;
      }
      return true;
    }
    case T::binary:
      return a.get_binary() == b.get_binary();
    default:
      return false;
  }
}

void push_dedup(std::vector<SourcedToolCall>& calls, ParsedTextToolCall call, TextToolCallSource source) {
  for (const auto& existing : calls) {
    if (same_call(existing.first, call)) return;
  }
  calls.emplace_back(std::move(call), source);
}

std::optional<ParsedTextToolCall> extract_name_arguments(std::string_view text) {
  auto v = parse_strict(utf8::trim(text));
  if (!v || !v->is_object()) return std::nullopt;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it.key() != "name" && it.key() != "arguments") return std::nullopt;
  }
  auto name = v->find("name");
  if (name == v->end() || !name->is_string()) return std::nullopt;
  const std::string& text_name = name->get_ref<const std::string&>();
  if (!is_call_name(text_name)) return std::nullopt;
  return ParsedTextToolCall{text_name, arguments_member(*v)};
}

std::optional<ParsedTextToolCall> extract_name_arguments_value(const SortedJson& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return std::nullopt;
  return ParsedTextToolCall{name->get<std::string>(), arguments_member(value)};
}

namespace parse_xml_tool_calls {

std::optional<SortedJson> parse_json_with_basic_repair(std::string_view text) {
  if (auto v = parse_strict(text)) return v;
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || trimmed.front() != '{') return std::nullopt;
  std::string repaired(trimmed);
  const auto count = [&](char c) { return static_cast<std::size_t>(std::count(repaired.begin(), repaired.end(), c)); };
  if (const std::size_t open = count('['), close = count(']'); close < open) repaired.append(open - close, ']');
  if (const std::size_t open = count('{'), close = count('}'); close < open) repaired.append(open - close, '}');
  return parse_strict(repaired);
}

}  // namespace parse_xml_tool_calls

std::vector<SourcedToolCall> parse_text_tool_calls_with_sources(std::string_view text) {
  ResultList result;
  result.push_all(parse_tag_blocks(text), TextToolCallSource::ToolCallTag);
  result.push_all(parse_bracket_blocks(text), TextToolCallSource::ToolCallsBracket);
  result.push_all(parse_dsml_blocks(text), TextToolCallSource::Dsml);
  const bool json_fence = contains(text, "```json") || contains(text, "```JSON");
  const bool bare_objects = env::flag_off_by_default(kBareJsonSwitch);
  result.push_all(parse_fenced_and_bare(text, bare_objects),
                  json_fence ? TextToolCallSource::FencedJson : TextToolCallSource::InlineJson);
  return result.take();
}

std::vector<std::pair<std::string, SortedJson>> parse_text_tool_calls(std::string_view text) {
  std::vector<std::pair<std::string, SortedJson>> pairs;
  for (auto& [call, source] : parse_text_tool_calls_with_sources(text)) {
    pairs.emplace_back(std::move(call.name), std::move(call.arguments));
  }
  return pairs;
}

}  // namespace kyv::tool_call_parser
