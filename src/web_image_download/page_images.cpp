#include "web_image_download/page_images.h"

#include <fmt/format.h>

#include "agent_report/link_keys.h"
#include "core/utf8.h"

namespace kyv::web_image_ingest_profile {

namespace {

bool is_blank(std::string_view s) { return utf8::trim(s).empty(); }

struct Embed {
  size_t begin = 0;  // the "![" that opens it, or the "](" when none precedes
  size_t end = 0;    // one past its ")"
};

std::optional<Embed> find_embed(std::string_view text, std::string_view image_url) {
  if (text.empty() || is_blank(image_url)) return std::nullopt;
  auto locate = [&](std::string_view address) -> std::optional<Embed> {
    const std::string needle = fmt::format("]({})", address);
    const size_t at = text.find(needle);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t open = text.rfind("![", at);
    const size_t line = text.rfind('\n', at);
    const bool opened = open != std::string_view::npos && (line == std::string_view::npos || open > line);
    return Embed{opened ? open : at, at + needle.size()};
  };
  if (auto embed = locate(image_url)) return embed;
  if (auto normalised = agent::report::normalize_url_for_dedupe(image_url)) return locate(*normalised);
  return std::nullopt;
}

// The last `count` characters of `s`.
std::string_view suffix_chars(std::string_view s, size_t count) {
  const size_t total = utf8::char_count(s);
  return total <= count ? s : s.substr(utf8::byte_offset(s, total - count));
}

}  // namespace

bool derive_page_kind(std::optional<std::string_view> full_text, std::string_view snippet, bool has_images) {
  const std::string_view text = full_text && !is_blank(*full_text) ? *full_text : snippet;
  size_t visible = 0;
  for (char32_t c : utf8::chars(text))
    if (!utf8::is_whitespace(c) && ++visible >= 200) return false;
  return has_images;
}

std::string build_per_image_vision_context(std::string_view query, std::string_view title, std::string_view page_url,
                                           std::string_view image_url, std::optional<std::string_view> full_text,
                                           std::string_view page_context) {
  std::string nearby;
  if (full_text)
    if (auto snippet = adjacent_text_snippet_for_image_url(*full_text, image_url, 500); snippet && !is_blank(*snippet))
      nearby = std::move(*snippet);
  if (nearby.empty()) nearby = std::string(utf8::prefix_chars(page_context, 600));
  return fmt::format("搜索词：{}；页面标题：{}；页面URL：{}；图片URL：{}；邻段正文：{}", utf8::trim(query),
                     utf8::trim(title), utf8::trim(page_url), utf8::trim(image_url), nearby);
}

bool image_url_in_markdown_image_syntax(std::string_view text, std::string_view image_url) {
  return find_embed(text, image_url).has_value();
}

std::optional<std::string> adjacent_text_snippet_for_image_url(std::string_view text, std::string_view image_url,
                                                               std::size_t limit) {
  auto embed = find_embed(text, image_url);
  if (!embed) return std::nullopt;
  const std::string_view before = utf8::trim(suffix_chars(text.substr(0, embed->begin), 200));
  const std::string_view after = utf8::trim(utf8::prefix_chars(text.substr(embed->end), 200));
  return utf8::truncate_chars(fmt::format("{} … {}", before, after), limit);
}

std::size_t adjacent_plain_chars_for_image_url(std::string_view text, std::string_view image_url) {
  auto embed = find_embed(text, image_url);
  if (!embed) return 0;
  auto count = [](std::string_view part) {
    size_t n = 0;
    for (char32_t c : utf8::chars(part)) {
      if (utf8::is_whitespace(c)) continue;
      switch (c) {
        case '!': case '#': case '(': case ')': case '*': case '[': case ']': case '`':
          continue;
        default:
          ++n;
      }
    }
    return n;
  };
  return count(suffix_chars(text.substr(0, embed->begin), 400)) + count(utf8::prefix_chars(text.substr(embed->end), 400));
}

}  // namespace kyv::web_image_ingest_profile
