#include "vector_store/citations.h"

#include <fmt/format.h>
#include <utf8proc.h>

#include <charconv>

#include "ai_client/hooks.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "core/utf8.h"
#include "vector_store/text_lines.h"
#include "vector_store/entity_labels.h"
#include "vector_store/pending_media.h"
#include "vector_store/source_refs.h"

namespace kyv::vector_store {

namespace {

// --- footnote matching ------------------------------------------------------
// The two footnote forms are matched by hand rather than with a regular
// expression: white space is the White_Space property (as trimming uses) and
// a digit any character of category Nd, which is what the forms need.

bool is_decimal_digit(char32_t ch) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(ch)) == UTF8PROC_CATEGORY_ND;
}

// The digits of a footnote as a number: ASCII only, fitting 64 bits, not 0.
std::optional<uint64_t> footnote_number(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size() || value == 0) return std::nullopt;
  return value;
}

// Length in bytes of the run of decimal digits at the start of `s`.
size_t digit_run(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    auto d = utf8::decode_one(s.substr(n));
    if (!d.valid || !is_decimal_digit(d.ch)) break;
    n += d.len;
  }
  return n;
}

size_t whitespace_run(std::string_view s) {
  size_t n = 0;
  while (n < s.size()) {
    auto d = utf8::decode_one(s.substr(n));
    if (!d.valid || !utf8::is_whitespace(d.ch)) break;
    n += d.len;
  }
  return n;
}

struct DefinitionLine {
  std::string_view digits;
  std::string_view content;  // trimmed
};

// `^\s*\[\^(\d+)\]:\s*(.*)$` over one line.
std::optional<DefinitionLine> match_definition(std::string_view line) {
  auto rest = line.substr(whitespace_run(line));
  if (!rest.starts_with("[^")) return std::nullopt;
  rest.remove_prefix(2);
  size_t digits = digit_run(rest);
  if (digits == 0 || !rest.substr(digits).starts_with("]:")) return std::nullopt;
  return DefinitionLine{rest.substr(0, digits), utf8::trim(rest.substr(digits + 2))};
}

// Every `\[\^(\d+)\]` of a line, left to right, without overlaps.
template <class Fn>
void for_each_reference(std::string_view line, Fn&& fn) {
  size_t at = 0;
  while ((at = line.find("[^", at)) != std::string_view::npos) {
    auto rest = line.substr(at + 2);
    size_t digits = digit_run(rest);
    if (digits > 0 && rest.substr(digits).starts_with("]")) {
      fn(rest.substr(0, digits));
      at += 2 + digits + 1;
    } else {
      at += 1;
    }
  }
}


// --- sources -------------------------------------------------------------------

bool is_http(std::string_view s) { return s.starts_with("http://") || s.starts_with("https://"); }

const std::string* string_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

const std::string* id_or_path_member(const Json& object) {
  if (const auto* v = string_member(object, "idOrPath")) return v;
  return string_member(object, "id_or_path");
}

bool is_web_source_object(const Json& source) {
  const auto* label = string_member(source, "label");
  std::string_view text = label ? std::string_view(*label) : std::string_view();
  bool linked_label = (text.find("http://") != std::string_view::npos || text.find("https://") != std::string_view::npos) &&
                      text.find('[') != std::string_view::npos && text.find(']') != std::string_view::npos;
  if (linked_label) return true;
  const auto* id = id_or_path_member(source);
  return id && is_http(*id);
}

std::optional<std::string> trimmed_nonempty(const std::string* value) {
  if (!value) return std::nullopt;
  auto t = utf8::trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> web_source_key(const Json& source) {
  std::optional<std::string> key;
  if (source.contains("docPath"))
    key = trimmed_nonempty(string_member(source, "docPath"));
  else
    key = trimmed_nonempty(id_or_path_member(source));
  if (key) return key;
  if (auto session = trimmed_nonempty(string_member(source, "sessionId"))) return fmt::format("chat:{}", *session);
  return std::nullopt;
}

std::optional<std::string> registry_key(const SourceRef& s) {
  auto key = utf8::trim(s.docPath ? *s.docPath : s.idOrPath);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

// The definition line the registry gives for number `num`.
std::string registry_definition_line(uint64_t num, const SourceRef& s) {
  const std::string& path = s.docPath && !s.docPath->empty() ? *s.docPath : s.idOrPath;
  auto label = utf8::trim(s.label);
  if (s.sourceType == "entity") {
    std::string title = label.starts_with("实体概念：") ? std::string(label)
                                                        : entity_citation_label_from_handle(s.idOrPath);
    return fmt::format("[^{}]: {} — {}", num, title, utf8::trim(s.idOrPath));
  }
  bool web = s.sourceType == "web" || is_http(path);
  if (web && label.find('[') != std::string_view::npos && label.find(']') != std::string_view::npos)
    return fmt::format("[^{}]: {}", num, label);
  if (web) return fmt::format("[^{}]: [{}]({})", num, label.empty() ? std::string_view(path) : label, path);
  return fmt::format("[^{}]: {} — {}", num, label, path);
}

// Title and second field of an appendix line.
std::pair<std::string, std::string> appendix_fields(const ChunkHit& hit) {
  const std::string& id = hit.source_id;
  const std::string& path = hit.path;
  if (id == kChatSourceId) return {fmt::format("会话 {}", short_session_id(path)), path};
  if (id == kEntitySourceId || id == kEntityRelationSourceId)
    return {entity_citation_label(path, hit.text), entity_display_handle(path).value_or(path)};
  if (id == kMemorySourceId && is_doc_card_path(path)) return {fmt::format("文档卡片 {}", path), path};
  if (id == kMemorySourceId && is_topic_card_path(path)) return {"主题卡片", path};
  if (id == kImageAssetsSourceId) return {fmt::format("图片 {}", path), path};
  return {path, path};
}

}  // namespace

void install_citation_hooks() {
  ai_client::hooks::set_prepare_answer_and_sources(rag_citation_enrich::rag_prepare_answer_and_sources_for_emit);
}

void rag_finalize_sources_for_emit(std::string_view request_id, Json& sources) {
  auto entries = rag_citation_registry_snapshot(request_id);
  if (entries.empty()) return;
  std::set<std::string> keys;
  Json rebuilt = Json::array();
  for (const auto& entry : entries) {
    if (auto key = registry_key(entry.source)) keys.insert(std::move(*key));
    rebuilt.push_back(numbered_source_object(entry));
  }
  if (sources.is_array()) {
    for (auto& source : sources) {
      if (!is_web_source_object(source)) continue;
      auto key = web_source_key(source);
      if (key && keys.contains(*key)) continue;
      rebuilt.push_back(std::move(source));
    }
  }
  sources = std::move(rebuilt);
}

std::string format_citation_footnote_appendix(const std::vector<std::pair<uint64_t, ChunkHit>>& hits) {
  if (hits.empty()) return {};
  std::string out =
      "\n\n【可引用来源（脚注定义模板）】\n"
      "回答中吸收外部事实时：正文句末标 [^N]；文末逐条写下列定义（N 须与各行「引用编号」一致）。未引用的条目勿写定义。\n";
  for (const auto& [num, hit] : hits) {
    auto [title, second] = appendix_fields(hit);
    out += fmt::format("[^{}]: {} — {}\n", num, title, second);
  }
  return out;
}

namespace rag_citation_enrich {

SplitDefinitions split_footnote_definitions(std::string_view text) {
  SplitDefinitions out;
  std::string body;
  bool first = true;
  for (auto line : split_lines(text)) {
    if (auto def = match_definition(line)) {
      auto num = footnote_number(def->digits);
      if (num && !def->content.empty()) out.definitions[*num] = std::string(def->content);
      continue;
    }
    if (!first) body += '\n';
    first = false;
    body.append(line);
  }
  out.body = std::string(utf8::trim_end(body));
  return out;
}

std::set<uint64_t> collect_footnote_refs_in_text(std::string_view text) {
  std::set<uint64_t> refs;
  for (auto line : split_lines(text)) {
    if (match_definition(line)) continue;
    for_each_reference(line, [&](std::string_view digits) {
      if (auto num = footnote_number(digits)) refs.insert(*num);
    });
  }
  return refs;
}

std::optional<uint64_t> source_citation_num(const Json& source) {
  if (!source.is_object()) return std::nullopt;
  auto it = source.find("citationNum");
  if (it == source.end()) it = source.find("citation_num");
  if (it == source.end()) return std::nullopt;
  const Json& v = *it;
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    return n < 0 ? std::nullopt : std::optional<uint64_t>(static_cast<uint64_t>(n));
  }
  if (!v.is_string()) return std::nullopt;
  auto text = utf8::trim(v.get_ref<const std::string&>());
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void rag_prepare_answer_and_sources_for_emit(std::string_view request_id, std::string& answer, Json& sources) {
  rag_pending_media_store_display::append_to_answer(request_id, answer);
  if (!rag_session_prefs::rag_show_citations_enabled(request_id)) return;
  auto registry = rag_citation_registry_snapshot(request_id);
  if (registry.empty()) return;

  auto split = split_footnote_definitions(answer);
  auto refs = collect_footnote_refs_in_text(split.body);
  if (refs.empty()) {
    answer = split.body;
  } else {
    std::map<uint64_t, const SourceRef*> by_num;
    for (const auto& entry : registry) by_num[entry.num] = &entry.source;
    std::vector<std::string> lines;
    for (uint64_t num : refs) {
      if (auto it = by_num.find(num); it != by_num.end())
        lines.push_back(registry_definition_line(num, *it->second));
      else if (auto def = split.definitions.find(num); def != split.definitions.end())
        lines.push_back(fmt::format("[^{}]: {}", num, def->second));
    }
    answer = lines.empty() ? split.body : fmt::format("{}\n\n{}", split.body, fmt::join(lines, "\n"));
  }

  auto cited = collect_footnote_refs_in_text(split_footnote_definitions(answer).body);
  rag_finalize_sources_for_emit(request_id, sources);
  if (cited.empty() || !sources.is_array()) return;
  Json kept = Json::array();
  for (auto& source : sources) {
    auto num = source_citation_num(source);
    if (!num || cited.contains(*num)) kept.push_back(std::move(source));
  }
  sources = std::move(kept);
}

}  // namespace rag_citation_enrich
}  // namespace kyv::vector_store
