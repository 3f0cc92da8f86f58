#include "channel_archive/display_names.h"

#include "core/utf8.h"

namespace kyv::channel_archive {

namespace {

constexpr std::string_view kTransportPrefixes[] = {"feishu:", "wechat:", "telegram:", "dingtalk:",
                                                   "sample-dingtalk:"};

bool is_ascii_alnum_or_underscore(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool is_probable_feishu_style_opaque_title(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  const size_t underscore = t.find('_');
  if (underscore != 2 || underscore + 1 >= t.size()) return false;
  const std::string_view head = t.substr(0, 2);
  if (head != "ou" && head != "on" && head != "oc") return false;
  const std::string_view tail = t.substr(3);
  if (tail.find("…") != std::string_view::npos || tail.find("...") != std::string_view::npos) return true;
  if (tail.size() < 6) return false;
  for (char c : tail)
    if (!is_ascii_alnum_or_underscore(c)) return false;
  return true;
}

bool is_probable_channel_technical_title(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  if (t.empty() || is_probable_feishu_style_opaque_title(t)) return true;
  const std::string lowered = utf8::to_ascii_lower(t);
  for (std::string_view prefix : kTransportPrefixes)
    if (lowered.starts_with(prefix)) return true;
  return false;
}

bool is_human_channel_display_name(std::string_view name) {
  const std::string_view t = utf8::trim(name);
  if (t.empty() || utf8::eq_ignore_ascii_case(t, "assistant")) return false;
  return !is_probable_channel_technical_title(t);
}

std::string strip_inbound_display_tail(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  const size_t bracket = t.rfind("】");
  if (bracket == std::string_view::npos) return std::string(t);
  const std::string_view body = utf8::trim(t.substr(bracket + std::string_view("】").size()));
  return std::string(body.empty() ? t : body);
}

std::optional<std::vector<std::string>> speaker_block_lines(std::string_view text) {
  constexpr size_t kMaxLines = 40;
  std::string_view rest = utf8::trim_start(text);
  std::vector<std::string_view> lines;
  while (lines.size() < kMaxLines) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.empty() || utf8::trim(lines[0]) != kSpeakerBlockMarker) return std::nullopt;
  std::vector<std::string> out;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view trimmed = utf8::trim(lines[i]);
    if (trimmed.empty() || trimmed == kSessionRoleMarker) break;
    out.emplace_back(lines[i]);
  }
  return out;
}

}  // namespace kyv::channel_archive
