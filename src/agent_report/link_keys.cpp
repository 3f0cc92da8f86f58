#include "agent_report/link_keys.h"

#include <array>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/utf8.h"
#include "url_normalize/whatwg_url.h"

namespace kyv::agent::report {

std::string stable_hash_hex(std::string_view text) { return fmt::format("{:016x}", hash::fnv1a_64(text)); }

namespace {

bool is_tracking_parameter(std::string_view name) {
  static constexpr std::array<std::string_view, 8> kNames = {"spm",    "ref",    "from",   "gclid",
                                                             "fbclid", "igshid", "mc_cid", "mc_eid"};
  const std::string lower = utf8::to_ascii_lower(name);
  return lower.starts_with("utm_") || std::find(kNames.begin(), kNames.end(), lower) != kNames.end();
}

}  // namespace

std::optional<std::string> normalize_url_for_dedupe(std::string_view url) {
  auto parsed = url_normalize::parse_http_url(utf8::trim(url));
  if (!parsed) return std::nullopt;
  parsed->fragment.reset();
  auto pairs = url_normalize::parse_form_urlencoded(parsed->query.value_or(""));
  std::erase_if(pairs, [](const auto& pair) { return is_tracking_parameter(pair.first); });
  parsed->query = url_normalize::serialize_form_urlencoded(pairs);
  return url_normalize::serialize(*parsed);
}

bool is_report_image_url(std::string_view url) {
  const std::string_view trimmed = utf8::trim(url);
  if (trimmed.size() < 7 || trimmed.size() > 2048) return false;
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://")) return false;
  for (char32_t c : utf8::chars(trimmed))
    if (utf8::is_whitespace(c)) return false;
  return true;
}

SemanticDescription semantic_description_from_context(std::string_view query, std::string_view title,
                                                      std::string_view page_context, std::string_view image_url) {
  std::string_view last_segment = image_url.substr(image_url.rfind('/') == std::string_view::npos
                                                       ? 0
                                                       : image_url.rfind('/') + 1);
  last_segment = last_segment.substr(0, last_segment.find('?'));
  SemanticDescription out;
  out.description = fmt::format("与「{}」相关，来源于《{}》。图片线索：{}。上下文摘要：{}", utf8::trim(query),
                                utf8::trim(title), last_segment, utf8::prefix_chars(page_context, 180));
  const std::string source = fmt::format("{} {}", query, title);
  std::string piece;
  auto flush = [&] {
    std::string tag = utf8::to_ascii_lower(utf8::trim(piece));
    piece.clear();
    if (out.tags.size() < 12 && tag.size() >= 3 && std::find(out.tags.begin(), out.tags.end(), tag) == out.tags.end())
      out.tags.push_back(std::move(tag));
  };
  for (auto it = utf8::chars(source).begin(); it != utf8::chars(source).end(); ++it) {
    const char32_t c = *it;
    if (utf8::is_alphanumeric(c) || c == '_' || c == '-')
      piece.append(source.substr(it.offset(), it.size()));
    else
      flush();
  }
  flush();
  return out;
}

}  // namespace kyv::agent::report
