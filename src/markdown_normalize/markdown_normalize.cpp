#include "markdown_normalize/markdown_normalize.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "commands/args.h"
#include "commands/router.h"
#include "core/utf8.h"
#include "doc_convert/doc_convert.h"
#include "doc_store/hooks.h"

namespace kyv::markdown_normalize {

namespace {

using re2::StringPiece;

// `\s`, `\S` and `\d` in their Unicode senses, spelled for RE2.
std::string pattern(std::string_view text) {
  std::string ws = fmt::format("[{}]", doc_convert::kWhiteSpaceClass);
  std::string non_ws = fmt::format("[^{}]", doc_convert::kWhiteSpaceClass);
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char c = text[i + 1];
      if (c == 's') out += ws;
      else if (c == 'S') out += non_ws;
      else if (c == 'd') out += "\\p{Nd}";
      else {
        out += text.substr(i, 2);
      }
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

const RE2& compiled(const char* raw) {
  // Callers hold their RE2 in a function-local static: one compilation each.
  auto* re = new RE2(pattern(raw));
  return *re;
}

const RE2& re_atx_heading_space() { static const RE2& r = compiled(R"((?m)^(\s{0,3})(#{1,6}))"); return r; }
const RE2& re_unicode_bullet_list_line() {
  static const RE2& r = compiled(R"(^(\s{0,3})[\x{2022}\x{00B7}\x{25CF}\x{2219}\x{25E6}](.*)$)");
  return r;
}
const RE2& re_ordered_list_marker_fused_content() { static const RE2& r = compiled(R"(^(\s{0,3})(\d+\.)(\S))"); return r; }
const RE2& re_dash_or_plus_list_marker_fused_content() { static const RE2& r = compiled(R"(^(\s{0,3})([-+])(\S))"); return r; }
const RE2& re_asterisk_list_marker_fused_content() { static const RE2& r = compiled(R"(^(\s{0,3})\*(\S))"); return r; }
const RE2& re_collapse_blank_lines() { static const RE2& r = compiled(R"(\n{3,})"); return r; }
const RE2& re_blockquote_pair() { static const RE2& r = compiled(R"((?m)(^>[^\n]*)\n{2,}(>[^\n]*))"); return r; }
const RE2& re_list_block_nbsp() {
  static const RE2& r = compiled(R"((?i)^(\s*)([-*+]|\d+\.|>)\s*(?:&nbsp;|&#160;|\x{00a0})+\s*)");
  return r;
}
const RE2& re_table_row() { static const RE2& r = compiled(R"(^\s*\|.*\|\s*$)"); return r; }
const RE2& re_table_separator() { static const RE2& r = compiled(R"(^\s*\|(?:\s*:?-+:?\s*\|)+\s*$)"); return r; }
const RE2& re_nbsp_cell() { static const RE2& r = compiled(R"((?i)\|\s*(?:&nbsp;|&#160;|\x{00a0})+\s*\|)"); return r; }
const RE2& re_nbsp_or_amp_nbsp_for_emptiness() { static const RE2& r = compiled(R"((?i)&nbsp;|&#160;|\x{00a0})"); return r; }
const RE2& re_trailing_newlines() { static const RE2& r = compiled(R"(\n{2,}\z)"); return r; }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

bool is_fence_line(std::string_view line) {
  std::string_view t = utf8::trim_start(line);
  return t.starts_with("```") || t.starts_with("~~~");
}

// Runs `op` on every line outside fenced code; fence lines flip the state.
template <class Op>
std::string fenced_line_pass(std::string_view text, Op op) {
  std::string out;
  bool fenced = false;
  bool first = true;
  for (auto line : split_lines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    if (is_fence_line(line)) {
      fenced = !fenced;
      out.append(line);
    } else if (fenced) {
      out.append(line);
    } else {
      out += op(line);
    }
  }
  return out;
}

template <class Op>
std::string line_pass(std::string_view text, Op op) {
  std::string out;
  bool first = true;
  for (auto line : split_lines(text)) {
    if (!first) out.push_back('\n');
    first = false;
    out += op(line);
  }
  return out;
}

std::string replace_all(std::string_view text, const RE2& re, std::string_view rewrite) {
  std::string out(text);
  RE2::GlobalReplace(&out, re, rewrite);
  return out;
}

}  // namespace

std::string normalize_atx_heading_space_after_hashes(std::string_view text) {
  // Headings inside fenced code are code ("#include", "#!/bin/sh"): the byte
  // ranges of fenced lines are left alone.
  std::vector<std::pair<std::size_t, std::size_t>> fenced;
  {
    bool in_fence = false;
    std::size_t start = 0;
    for (auto line : split_lines(text)) {
      if (is_fence_line(line)) in_fence = !in_fence;
      else if (in_fence) fenced.emplace_back(start, start + line.size());
      start += line.size() + 1;
    }
  }
  auto in_fence = [&](std::size_t at) {
    // Ranges are in text order: the last one starting at or before `at`.
    auto it = std::upper_bound(fenced.begin(), fenced.end(), std::pair(at, SIZE_MAX));
    return it != fenced.begin() && at <= std::prev(it)->second;
  };
  std::string out;
  StringPiece input(text.data(), text.size());
  std::size_t pos = 0, copied = 0;
  StringPiece m[3];
  while (pos <= text.size() && re_atx_heading_space().Match(input, pos, text.size(), RE2::UNANCHORED, m, 3)) {
    std::size_t start = static_cast<std::size_t>(m[0].data() - text.data());
    std::size_t end = start + m[0].size();
    std::size_t hashes = static_cast<std::size_t>(m[2].data() - text.data());
    out.append(text.substr(copied, end - copied));
    copied = end;
    if (end < text.size() && !in_fence(hashes)) {
      auto next = utf8::decode_one(text.substr(end));
      if (next.ch != '#' && !utf8::is_whitespace(next.ch)) out.push_back(' ');
    }
    pos = end > start ? end : end + 1;
  }
  out.append(text.substr(std::min(copied, text.size())));
  return out;
}

std::string normalize_unicode_bullet_list_markers_to_dash(std::string_view line) {
  std::string indent, rest;
  if (!RE2::FullMatch(StringPiece(line.data(), line.size()), re_unicode_bullet_list_line(), &indent, &rest))
    return std::string(line);
  std::string_view body = utf8::trim_start(rest);
  if (body.empty()) return std::string(line);
  return fmt::format("{}- {}", indent, body);
}

bool should_repair_list_marker_fusion(std::string_view rest) {
  if (rest.empty()) return false;
  if (rest.starts_with("**")) return true;
  auto d = utf8::decode_one(rest);
  if (d.valid && utf8::is_alphanumeric(d.ch)) return true;
  return d.ch == U'"' || d.ch == U'\'' || d.ch == U'\u2018' || d.ch == U'\u201C' || d.ch == U'\u300C';
}

bool is_unordered_list_thematic_break_line(std::string_view line, char marker) {
  if (marker != '*' && marker != '-') return false;
  std::size_t i = 0;
  while (i < 3 && i < line.size() && line[i] == ' ') ++i;
  std::string_view rest = line.substr(i);
  if (rest.empty()) return false;
  int count = 0;
  for (char c : rest) {
    if (c == marker) ++count;
    else if (c != ' ') return false;
  }
  return count >= 3;
}

std::string repair_list_marker_space_on_line(std::string_view line) {
  StringPiece input(line.data(), line.size());
  StringPiece m[4];
  auto rest_after = [&](const StringPiece& marker_end_group) {
    std::size_t at = static_cast<std::size_t>(marker_end_group.data() - line.data());
    return line.substr(at);
  };
  auto digit_first = [](std::string_view rest) {
    static const RE2 kDigit("^\\p{Nd}");
    return RE2::PartialMatch(StringPiece(rest.data(), rest.size()), kDigit);
  };
  if (re_ordered_list_marker_fused_content().Match(input, 0, line.size(), RE2::ANCHOR_START, m, 4)) {
    std::string_view rest = rest_after(m[3]);
    // "1.5 公斤" is a number, not a list item.
    if (digit_first(rest) || !should_repair_list_marker_fusion(rest)) return std::string(line);
    return fmt::format("{}{} {}", std::string_view(m[1].data(), m[1].size()), std::string_view(m[2].data(), m[2].size()), rest);
  }
  if (re_dash_or_plus_list_marker_fused_content().Match(input, 0, line.size(), RE2::ANCHOR_START, m, 4)) {
    char marker = m[2].data()[0];
    if (is_unordered_list_thematic_break_line(line, marker)) return std::string(line);
    std::string_view rest = rest_after(m[3]);
    // "-5°C" and "+86 138…" are signed numbers.
    if (digit_first(rest) || !should_repair_list_marker_fusion(rest)) return std::string(line);
    return fmt::format("{}{} {}", std::string_view(m[1].data(), m[1].size()), marker, rest);
  }
  if (re_asterisk_list_marker_fused_content().Match(input, 0, line.size(), RE2::ANCHOR_START, m, 3)) {
    std::string_view rest = rest_after(m[2]);
    if (rest.starts_with("*") || is_unordered_list_thematic_break_line(line, '*')) return std::string(line);
    // "*注意*：…" is emphasis: another asterisk closes it.
    if (rest.find('*') != std::string_view::npos) return std::string(line);
    if (!should_repair_list_marker_fusion(rest)) return std::string(line);
    return fmt::format("{}* {}", std::string_view(m[1].data(), m[1].size()), rest);
  }
  return std::string(line);
}

std::string ensure_list_marker_space_before_strong_after_marker(std::string_view text) {
  return fenced_line_pass(text, repair_list_marker_space_on_line);
}

std::string collapse_blank_lines(std::string_view text) { return replace_all(text, re_collapse_blank_lines(), "\n\n"); }

std::string merge_adjacent_blockquote_paragraphs(std::string_view text) {
  std::string out(text);
  while (RE2::GlobalReplace(&out, re_blockquote_pair(), "\\1\n\\2") > 0) {
  }
  return out;
}

std::string normalize_table_nbsp(std::string_view text) {
  return line_pass(text, [](std::string_view line) {
    std::string fixed(line);
    RE2::Replace(&fixed, re_list_block_nbsp(), "\\1\\2 ");
    StringPiece piece(fixed);
    if (!RE2::FullMatch(piece, re_table_row()) || RE2::FullMatch(piece, re_table_separator())) return fixed;
    std::string out;
    std::size_t pos = 0, copied = 0;
    StringPiece m[1];
    while (pos < fixed.size() && re_nbsp_cell().Match(piece, pos, fixed.size(), RE2::UNANCHORED, m, 1)) {
      std::size_t start = static_cast<std::size_t>(m[0].data() - fixed.data());
      std::size_t end = start + m[0].size();
      out.append(fixed, copied, start - copied);
      out.append("| ");
      copied = pos = end - 1;  // the closing pipe opens the next cell
    }
    out.append(fixed, copied, std::string::npos);
    return out;
  });
}

std::string collapse_lines_that_are_only_nbsp_or_whitespace(std::string_view text) {
  return line_pass(text, [](std::string_view line) {
    std::string probe(line);
    RE2::GlobalReplace(&probe, re_nbsp_or_amp_nbsp_for_emptiness(), " ");
    return utf8::trim(probe).empty() ? std::string() : std::string(line);
  });
}

std::string normalize_trailing_newlines(std::string_view text) { return replace_all(text, re_trailing_newlines(), "\n"); }

std::string normalize_markdown_for_disk(std::string_view text) {
  if (text.empty()) return {};
  std::string s(text);
  static const RE2 kCrLf("\r\n");
  static const RE2 kFullWidthAsterisk(R"(\x{FF0A})");
  RE2::GlobalReplace(&s, kCrLf, "\n");
  RE2::GlobalReplace(&s, kFullWidthAsterisk, "*");
  s = normalize_atx_heading_space_after_hashes(s);
  s = fenced_line_pass(s, normalize_unicode_bullet_list_markers_to_dash);
  s = ensure_list_marker_space_before_strong_after_marker(s);
  s = collapse_blank_lines(s);
  s = merge_adjacent_blockquote_paragraphs(s);
  s = normalize_table_nbsp(s);
  s = collapse_lines_that_are_only_nbsp_or_whitespace(s);
  return normalize_trailing_newlines(s);
}

void install_doc_store_hooks() {
  doc_store::update_hooks([](doc_store::Hooks& h) {
    h.normalize_markdown_for_disk = [](std::string_view text) { return normalize_markdown_for_disk(text); };
  });
}

void register_commands(commands::Router& router) {
  router.set_handler("markdown_normalize_for_disk", [](commands::Call& call) -> Result<Json> {
    commands::Args args(call);
    KYV_TRY(auto content, args.get<std::string>("content"));
    return Json(normalize_markdown_for_disk(content));
  });
}

}  // namespace kyv::markdown_normalize
