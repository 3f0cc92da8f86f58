#include "tc/format.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <set>

#include "core/utf8.h"

namespace kyv::tc {
namespace {

constexpr std::string_view kStateNames[] = {"candidate", "active", "stale", "replaced"};

// ---- reading ------------------------------------------------------------------

std::string found_of(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Null:
      return "null";
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Scalar:
      return "string " + decode::quoted(node.Scalar());
    default:
      return "undefined";
  }
}

std::string wrong_kind(std::string_view key, const YAML::Node& node, std::string_view expected) {
  return fmt::format("invalid type for `{}`: {}, expected {}", key, found_of(node), expected);
}

// A scalar written without quotes or an explicit tag: YAML resolves its type
// from its spelling.
bool is_plain(const YAML::Node& node) { return node.Tag() == "?"; }

Result<std::string> read_text(std::string_view key, const YAML::Node& node) {
  if (!node.IsScalar()) return fail(wrong_kind(key, node, "a string"));
  return node.Scalar();
}

Result<std::optional<std::string>> read_optional_text(std::string_view key, const YAML::Node& node) {
  if (node.IsNull()) return std::optional<std::string>();
  KYV_TRY(std::string text, read_text(key, node));
  return std::optional<std::string>(std::move(text));
}

Result<std::vector<std::string>> read_list(std::string_view key, const YAML::Node& node) {
  std::vector<std::string> out;
  if (node.IsNull()) return out;
  if (!node.IsSequence()) return fail(wrong_kind(key, node, "a sequence"));
  for (const YAML::Node& item : node) {
    if (item.IsNull()) continue;  // "- " alone: an empty entry, dropped like a blank one
    KYV_TRY(std::string text, read_text(key, item));
    out.push_back(std::move(text));
  }
  return out;
}

Result<std::optional<uint32_t>> read_u32(std::string_view key, const YAML::Node& node) {
  if (node.IsNull()) return std::optional<uint32_t>();
  if (!node.IsScalar() || !is_plain(node)) return fail(wrong_kind(key, node, "u32"));
  std::string_view s = node.Scalar();
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    return fail(fmt::format("invalid value for `{}`: {}, expected u32", key, decode::quoted(node.Scalar())));
  return std::optional<uint32_t>(value);
}

std::optional<double> special_float(std::string_view s) {
  static const std::pair<std::string_view, double> kWords[] = {
      {".inf", INFINITY},   {".Inf", INFINITY},   {".INF", INFINITY},   {"+.inf", INFINITY},
      {"+.Inf", INFINITY},  {"+.INF", INFINITY},  {"-.inf", -INFINITY}, {"-.Inf", -INFINITY},
      {"-.INF", -INFINITY}, {".nan", NAN},        {".NaN", NAN},        {".NAN", NAN}};
  for (const auto& [word, value] : kWords)
    if (s == word) return value;
  return std::nullopt;
}

Result<std::optional<float>> read_f32(std::string_view key, const YAML::Node& node) {
  if (node.IsNull()) return std::optional<float>();
  if (!node.IsScalar() || !is_plain(node)) return fail(wrong_kind(key, node, "f32"));
  std::string_view s = node.Scalar();
  if (auto special = special_float(s)) return std::optional<float>(static_cast<float>(*special));
  std::string_view digits = s;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return fail(fmt::format("invalid value for `{}`: {}, expected f32", key, decode::quoted(node.Scalar())));
  return std::optional<float>(static_cast<float>(value));
}

Result<TechCardState> read_state(std::string_view key, const YAML::Node& node) {
  if (!node.IsScalar()) return fail(wrong_kind(key, node, "enum TechCardState"));
  if (auto state = state_from_name(node.Scalar())) return *state;
  return fail(fmt::format("unknown variant `{}` for `{}`, expected one of `candidate`, `active`, `stale`, `replaced`",
                          node.Scalar(), key));
}

Result<TechCardFrontmatter> read_record(const YAML::Node& root) {
  if (!root.IsMap()) return fail(fmt::format("invalid type: {}, expected struct TechCardFrontmatter", found_of(root)));
  TechCardFrontmatter fm;
  bool has_title = false;
  std::set<std::string> seen;
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (!it->first.IsScalar()) continue;  // not one of our keys
    const std::string& key = it->first.Scalar();
    const YAML::Node& value = it->second;
    if (!seen.insert(key).second) return fail(decode::duplicate_field(key));
    if (key == "title") {
      if (value.IsNull()) return fail(wrong_kind(key, value, "a string"));
      KYV_TRY(fm.title, read_text(key, value));
      has_title = true;
    } else if (key == "kind") {
      KYV_TRY(fm.kind, read_optional_text(key, value));
    } else if (key == "description") {
      KYV_TRY(fm.description, read_optional_text(key, value));
    } else if (key == "site") {
      KYV_TRY(fm.site, read_optional_text(key, value));
    } else if (key == "task") {
      KYV_TRY(fm.task, read_optional_text(key, value));
    } else if (key == "triggers") {
      KYV_TRY(fm.triggers, read_list(key, value));
    } else if (key == "tools") {
      KYV_TRY(fm.tools, read_list(key, value));
    } else if (key == "preconditions") {
      KYV_TRY(fm.preconditions, read_list(key, value));
    } else if (key == "confidence") {
      KYV_TRY(fm.confidence, read_f32(key, value));
    } else if (key == "success_count") {
      KYV_TRY(fm.success_count, read_u32(key, value));
    } else if (key == "failure_count") {
      KYV_TRY(fm.failure_count, read_u32(key, value));
    } else if (key == "last_verified_at") {
      KYV_TRY(fm.last_verified_at, read_optional_text(key, value));
    } else if (key == "state") {
      KYV_TRY(fm.state, read_state(key, value));
    }
  }
  if (!has_title) return fail(decode::missing_field("title"));
  return fm;
}

Result<TechCardFrontmatter> read_yaml(const std::string& yaml) {
  try {
    return read_record(YAML::Load(yaml));
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string replace_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

// ---- writing --------------------------------------------------------------------

// Characters that no plain, single-quoted or literal scalar can carry as
// they are: controls other than tab and line feed, DEL, the C1 controls
// (NEL among them), the byte-order mark, the line and paragraph separators,
// the two non-characters YAML excludes, and invalid UTF-8.
bool needs_escape(std::string_view text) {
  for (auto it = utf8::chars(text).begin(); it != utf8::chars(text).end(); ++it) {
    if (!it.valid()) return true;
    const char32_t c = *it;
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F) || c == 0xFEFF || c == 0x2028 ||
        c == 0x2029 || c == 0xFFFE || c == 0xFFFF)
      return true;
  }
  return false;
}

// Spellings that a plain scalar would read as null, a boolean, a number, a
// date or a merge key.
bool reads_as_other_type(std::string_view s) {
  static const std::set<std::string_view> kWords = {
      "null", "Null", "NULL", "~",    "true", "True", "TRUE", "false", "False", "FALSE", "yes", "Yes", "YES",
      "no",   "No",   "NO",   "on",   "On",   "ON",   "off",  "Off",   "OFF",   "y",     "Y",   "n",   "N",
      "<<",   "="};
  if (kWords.contains(s) || special_float(s)) return true;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  // Numbers, dates and times all begin with a digit, or a sign or point and then one.
  if (is_digit(s.front())) return true;
  if (s.size() >= 2 && (s[0] == '+' || s[0] == '-' || s[0] == '.') && (is_digit(s[1]) || s[1] == '.')) return true;
  return false;
}

bool plain_allowed(std::string_view s) {
  if (s.empty()) return false;
  constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(s.front()) != std::string_view::npos) return false;
  if (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t' || s.back() == ':') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\n' || c == '\t') return false;
    if (c == ':' && i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t')) return false;
    if (c == '#' && i > 0 && (s[i - 1] == ' ' || s[i - 1] == '\t')) return false;
    // Flow indicators mean nothing in block context, but some readers stop at them.
    if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') return false;
  }
  return !reads_as_other_type(s);
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  for (auto it = utf8::chars(s).begin(); it != utf8::chars(s).end(); ++it) {
    if (!it.valid()) {
      out += "\\uFFFD";
      continue;
    }
    const char32_t c = *it;
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // yaml-cpp turns "\x" escapes and the one-letter forms of NEL, LS and
    // PS into single bytes, so everything above ASCII is written "\u".
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF || c == 0x2028 || c == 0x2029) {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
    } else {
      out.append(s.substr(it.offset(), it.size()));
    }
  }
  out.push_back('"');
  return out;
}

// A literal block can carry a multi-line text unless one of its lines is
// blanks only (a reader may take such a line as indentation).
bool literal_allowed(std::string_view s) {
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find('\n', start);
    if (end == std::string_view::npos) end = s.size();
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.find_first_not_of(" \t") == std::string_view::npos) return false;
    if (start == 0 && !line.empty() && (line.front() == ' ' || line.front() == '\t')) return false;
    start = end + 1;
  }
  return true;
}

// The scalar as it follows "key: " or "- " (a literal block runs on over
// the next lines, indented by two spaces).
std::string scalar_text(std::string_view s) {
  if (needs_escape(s)) return double_quoted(s);
  if (s.find('\n') != std::string_view::npos) {
    if (!literal_allowed(s)) return double_quoted(s);
    std::string out = "|-";
    std::size_t start = 0;
    while (start <= s.size()) {
      std::size_t end = s.find('\n', start);
      if (end == std::string_view::npos) end = s.size();
      std::string_view line = s.substr(start, end - start);
      out += "\n";
      if (!line.empty()) out += "  " + std::string(line);
      start = end + 1;
    }
    return out;
  }
  if (plain_allowed(s)) return std::string(s);
  return single_quoted(s);
}

std::string float_scalar(float value) {
  if (std::isnan(value)) return ".nan";
  if (std::isinf(value)) return value < 0 ? "-.inf" : ".inf";
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return decode::float_text(widened);
}

void put_optional(std::string& out, std::string_view key, const std::optional<std::string>& value) {
  out += fmt::format("{}: {}\n", key, value ? scalar_text(*value) : "null");
}

void put_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) {
    out += fmt::format("{}: []\n", key);
    return;
  }
  out += fmt::format("{}:\n", key);
  for (const std::string& item : items) {
    // A literal item's lines sit two spaces in from the dash.
    std::string text = scalar_text(item);
    std::string indented;
    for (char c : text) {
      indented.push_back(c);
      if (c == '\n') indented += "  ";
    }
    // Empty literal lines stay empty.
    std::string cleaned;
    std::size_t start = 0;
    while (start <= indented.size()) {
      std::size_t end = indented.find('\n', start);
      if (end == std::string::npos) end = indented.size();
      std::string_view line(indented.data() + start, end - start);
      if (start > 0) cleaned.push_back('\n');
      if (line.find_first_not_of(' ') != std::string_view::npos) cleaned += line;
      start = end + 1;
    }
    out += "- " + cleaned + "\n";
  }
}

std::string render_yaml(const TechCardFrontmatter& fm) {
  std::string out;
  out += "title: " + scalar_text(fm.title) + "\n";
  put_optional(out, "kind", fm.kind);
  put_optional(out, "description", fm.description);
  put_optional(out, "site", fm.site);
  put_optional(out, "task", fm.task);
  put_list(out, "triggers", fm.triggers);
  put_list(out, "tools", fm.tools);
  put_list(out, "preconditions", fm.preconditions);
  out += fmt::format("confidence: {}\n", fm.confidence ? float_scalar(*fm.confidence) : "null");
  out += fmt::format("success_count: {}\n", fm.success_count ? std::to_string(*fm.success_count) : "null");
  out += fmt::format("failure_count: {}\n", fm.failure_count ? std::to_string(*fm.failure_count) : "null");
  put_optional(out, "last_verified_at", fm.last_verified_at);
  out += fmt::format("state: {}", state_name(fm.state));
  return out;
}

std::string type_message(std::string_view name, std::string_view rule) { return fmt::format("{} {}", name, rule); }

}  // namespace

std::string_view state_name(TechCardState state) { return kStateNames[static_cast<int>(state)]; }

std::optional<TechCardState> state_from_name(std::string_view name) {
  for (int i = 0; i < 4; ++i)
    if (kStateNames[i] == name) return static_cast<TechCardState>(i);
  return std::nullopt;
}

Result<ParsedCard> parse_frontmatter(std::string_view raw, std::string_view card_id) {
  const std::string text = replace_crlf(raw);
  if (text.size() < 4 || text.compare(0, 4, "---\n") != 0) return fail(std::string(kNoOpeningDelimiter));
  const std::string_view rest = std::string_view(text).substr(4);
  std::string_view yaml;
  std::string_view body;
  if (auto pos = rest.find("\n---\n"); pos != std::string_view::npos) {
    yaml = rest.substr(0, pos);
    body = rest.substr(pos + 5);
  } else if (auto last = rest.rfind("\n---"); last != std::string_view::npos) {
    yaml = rest.substr(0, last);
    body = rest.substr(last + 4);
    while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  } else {
    return fail(std::string(kNoClosingDelimiter));
  }
  auto record = read_yaml(std::string(yaml));
  if (!record) return fail(std::string(kFrontmatterParseFailedPrefix) + record.error());
  return ParsedCard{normalize_frontmatter(card_id, std::move(*record)), std::string(utf8::trim(body))};
}

std::optional<std::string> normalize_text_opt(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> normalize_string_list(const std::vector<std::string>& items) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& item : items) {
    std::string_view trimmed = utf8::trim(item);
    if (trimmed.empty()) continue;
    if (!seen.insert(utf8::to_lower(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

TechCardFrontmatter normalize_frontmatter(std::string_view card_id, TechCardFrontmatter fm) {
  std::string_view title = utf8::trim(fm.title);
  fm.title = title.empty() ? std::string(card_id) : std::string(title);
  fm.kind = std::string(kTechCardKind);
  fm.description = normalize_text_opt(fm.description);
  fm.site = normalize_text_opt(fm.site);
  fm.task = normalize_text_opt(fm.task);
  fm.triggers = normalize_string_list(fm.triggers);
  fm.tools = normalize_string_list(fm.tools);
  fm.preconditions = normalize_string_list(fm.preconditions);
  fm.last_verified_at = normalize_text_opt(fm.last_verified_at);
  if (fm.confidence) {
    if (*fm.confidence < 0.0f) fm.confidence = 0.0f;
    if (*fm.confidence > 1.0f) fm.confidence = 1.0f;
  }
  return fm;
}

Result<std::string> render_card_content(std::string_view card_id, const TechCardFrontmatter& frontmatter,
                                        std::string_view body) {
  const std::string yaml = render_yaml(normalize_frontmatter(card_id, frontmatter));
  std::string_view trimmed = utf8::trim(body);
  if (trimmed.empty()) return fmt::format("---\n{}\n---\n", yaml);
  return fmt::format("---\n{}\n---\n\n{}\n", yaml, trimmed);
}

Result<std::string> build_template_content(const CreateTechCardParams& params, std::string_view card_id) {
  const std::string title(utf8::trim(params.title));
  TechCardFrontmatter fm;
  fm.title = title;
  fm.kind = std::string(kTechCardKind);
  fm.site = normalize_text_opt(params.site);
  fm.task = normalize_text_opt(params.task);
  fm.tools = {"Ws"};
  fm.confidence = 0.5f;
  fm.success_count = 0;
  fm.failure_count = 0;
  fm.state = TechCardState::Candidate;
  const std::string body = fmt::format(
      "# {}\n\n## 适用条件\n\n## 当前观察到的稳定特征\n\n## 操作步骤\n1. \n2. \n\n## 成功判定\n\n## 失效信号\n\n## "
      "失效后的处理\n",
      title);
  return render_card_content(card_id, fm, body);
}

Result<std::optional<uint32_t>> json_optional_u32(const Json& value, std::string_view name) {
  if (value.is_null()) return std::optional<uint32_t>();
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) return fail(type_message(name, "必须是非负整数"));
    return std::optional<uint32_t>(static_cast<uint32_t>(n));
  }
  if (value.is_number()) return fail(type_message(name, "必须是非负整数"));
  return fail(type_message(name, "必须是非负整数或 null"));
}

Result<std::optional<std::string>> json_optional_text(const Json& value, std::string_view name) {
  if (value.is_null()) return std::optional<std::string>();
  if (value.is_string()) return normalize_text_opt(value.get<std::string>());
  return fail(type_message(name, "必须是字符串或 null"));
}

Result<std::string> json_required_text(const Json& value, std::string_view name) {
  if (value.is_null()) return fail(type_message(name, "不能为空"));
  if (!value.is_string()) return fail(type_message(name, "必须是字符串或 null"));
  std::string_view trimmed = utf8::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return fail(type_message(name, "不能为空"));
  return std::string(trimmed);
}

Result<std::optional<TechCardState>> json_optional_state(const Json& value) {
  if (value.is_null()) return std::optional<TechCardState>();
  if (value.is_string())
    if (auto state = state_from_name(value.get_ref<const std::string&>())) return std::optional<TechCardState>(*state);
  return fail(type_message("state", "必须是 candidate/active/stale/replaced"));
}

Result<std::vector<std::string>> json_optional_string_list(const Json& value, std::string_view name) {
  if (value.is_null()) return std::vector<std::string>();
  if (value.is_string()) return normalize_string_list({value.get<std::string>()});
  if (value.is_array()) {
    std::vector<std::string> items;
    for (const Json& item : value) {
      if (!item.is_string()) return fail(type_message(name, "数组元素必须是字符串"));
      items.push_back(item.get<std::string>());
    }
    return normalize_string_list(items);
  }
  return fail(type_message(name, "必须是字符串数组、字符串或 null"));
}

}  // namespace kyv::tc
