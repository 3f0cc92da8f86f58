#include "markdown_section_images/markdown_section_images.h"

#include <re2/re2.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/utf8.h"
#include "plan_markdown/plan_markdown.h"

namespace kyv::markdown_section_images {

namespace {

constexpr std::size_t kSectionLimit = 500000;

const RE2& image_pattern() {
  static const RE2 pattern(R"(!\[([^\]]*)\]\(([^)]+)\))");
  return pattern;
}

struct Image {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string alt;
  std::string target;
};

std::vector<Image> images_in(std::string_view text) {
  std::vector<Image> out;
  re2::StringPiece groups[3];
  std::size_t at = 0;
  while (at <= text.size() &&
         image_pattern().Match(re2::StringPiece(text.data(), text.size()), at, text.size(), RE2::UNANCHORED, groups, 3)) {
    const std::size_t begin = groups[0].data() - text.data();
    out.push_back(Image{begin, begin + groups[0].size(), std::string(groups[1]), std::string(groups[2])});
    at = begin + std::max<std::size_t>(groups[0].size(), 1);
  }
  return out;
}

std::string chapter_label(std::string_view heading) {
  static const RE2 chain(R"(^(\p{Nd}+(?:\.\p{Nd}+)*))");
  const std::string_view trimmed = utf8::trim(heading);
  std::string label;
  if (RE2::PartialMatch(re2::StringPiece(trimmed.data(), trimmed.size()), chain, &label)) return label;
  label = std::string(utf8::trim(utf8::prefix_chars(trimmed, 24)));
  for (char& c : label)
    if (c == '\n' || c == '\r' || c == '|' || c == ' ') c = '_';
  return label;
}

std::vector<std::string> titles_matching(const std::vector<plan_markdown::MdHeading>& outline,
                                         std::string_view label) {
  std::vector<std::string> titles;
  for (const auto& h : outline)
    if (heading_matches_chapter_prefix(h.title, label)) titles.push_back(h.title);
  return titles;
}

std::vector<std::string> titles_matching(std::string_view full_text, std::string_view label) {
  return titles_matching(plan_markdown::parse_md_headings_for_outline(full_text), label);
}

// ASCII digits within 64 bits only.
std::optional<std::uint64_t> ascii_number(std::string_view digits) {
  std::uint64_t value = 0;
  if (digits.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

struct ParsedRef {
  std::string label;
  std::optional<std::uint64_t> outline_index;
  std::uint64_t n = 0;
};

std::optional<ParsedRef> parse_ref(std::string_view ref) {
  static const RE2 indexed(R"(^(.+)#(\p{Nd}+)-图片-(\p{Nd}+)$)");
  static const RE2 plain(R"(^(.+?)-图片-(\p{Nd}+)$)");
  const re2::StringPiece text(ref.data(), ref.size());
  std::string label, index, n;
  if (RE2::FullMatch(text, indexed, &label, &index, &n)) {
    auto idx = ascii_number(index);
    auto number = ascii_number(n);
    const std::string_view trimmed = utf8::trim(label);
    if (!idx || !number || trimmed.empty() || *number == 0) return std::nullopt;
    return ParsedRef{std::string(trimmed), idx, *number};
  }
  if (RE2::FullMatch(text, plain, &label, &n)) {
    auto number = ascii_number(n);
    const std::string_view trimmed = utf8::trim(label);
    if (!number || trimmed.empty() || *number == 0) return std::nullopt;
    return ParsedRef{std::string(trimmed), std::nullopt, *number};
  }
  return std::nullopt;
}

std::string body_of(const plan_markdown::SectionResult& result) {
  const auto* found = std::get_if<plan_markdown::SectionFound>(&result);
  return found ? found->body : std::string();
}

}  // namespace

bool heading_matches_chapter_prefix(std::string_view title, std::string_view label) {
  if (title == label) return true;
  if (!title.starts_with(label)) return false;
  const std::string_view rest = title.substr(label.size());
  return rest.empty() || rest.starts_with(" ") || rest.starts_with("、");
}

std::string replace_markdown_images_with_placeholders(std::string_view full_text, std::string_view section_text,
                                                      std::string_view heading,
                                                      std::optional<std::size_t> section_index) {
  return replace_markdown_images_with_placeholders(plan_markdown::parse_md_headings_for_outline(full_text),
                                                   section_text, heading, section_index);
}

std::string replace_markdown_images_with_placeholders(const std::vector<plan_markdown::MdHeading>& outline,
                                                      std::string_view section_text, std::string_view heading,
                                                      std::optional<std::size_t> section_index) {
  const std::string label = chapter_label(heading);
  std::optional<std::size_t> outline_index;
  if (titles_matching(outline, label).size() > 1)
    outline_index = plan_markdown::outline_index_for_section_heading(outline, heading, section_index.has_value(),
                                                                     section_index.value_or(0));
  std::string out;
  std::size_t copied = 0;
  std::size_t n = 0;
  for (const Image& image : images_in(section_text)) {
    out.append(section_text.substr(copied, image.begin - copied));
    copied = image.end;
    std::string alt(utf8::trim(image.alt));
    for (char& c : alt)
      if (c == '|' || c == '\n') c = ' ';
    std::string name = outline_index ? fmt::format("{}#{}", label, *outline_index) : label;
    out += alt.empty() ? fmt::format("[{}-图片-{}]", name, ++n) : fmt::format("[{}-图片-{}-{}]", name, ++n, alt);
  }
  out.append(section_text.substr(copied));
  return out;
}

Result<std::string> resolve_image_target_by_ref(std::string_view full_text, std::string_view image_ref,
                                                std::optional<std::size_t> section_index) {
  auto ref = parse_ref(utf8::trim(image_ref));
  if (!ref)
    return fail(fmt::format(
        "image_ref 须为「章节号-图片-编号」或「章节号#outline_index-图片-编号」，例如 1.1-图片-1、1.1#4-图片-1，当前: {}",
        image_ref));
  std::string section;
  if (ref->outline_index) {
    auto result = plan_markdown::get_section_by_outline_index(full_text, *ref->outline_index, kSectionLimit);
    if (std::holds_alternative<plan_markdown::SectionNotFound>(result))
      return fail(fmt::format("outline 中不存在 index={}，请核对 Fr 标题大纲 headings 数组下标（0-based）",
                              *ref->outline_index));
    section = body_of(result);
  } else {
    const auto titles = titles_matching(full_text, ref->label);
    if (titles.empty()) return fail(fmt::format("未找到与章节号「{}」匹配的标题", ref->label));
    if (titles.size() > 1)
      return fail(fmt::format(
          "章节号「{}」在文中对应 {} 段不同标题，仅用「{}」无法区分。请使用带大纲序号的 image_ref：「{}#<index>-图片-{}」，"
          "其中 <index> 为 Fr 标题大纲 headings 数组下标（0-based）。当前匹配的标题：{}",
          ref->label, titles.size(), ref->label, ref->label, ref->n, fmt::join(titles, "；")));
    section = body_of(plan_markdown::get_section_by_heading(full_text, titles[0], section_index.has_value(),
                                                            section_index.value_or(0), kSectionLimit));
  }
  const auto images = images_in(section);
  if (images.size() < ref->n)
    return fail(fmt::format("该节内只有 {} 张图片，无法取第 {} 张（image_ref={}）", images.size(), ref->n, image_ref));
  return std::string(utf8::trim(images[ref->n - 1].target));
}

}  // namespace kyv::markdown_section_images
