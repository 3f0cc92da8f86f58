#include "vector_store/pending_media.h"

#include <map>
#include <mutex>
#include <set>

#include "core/utf8.h"
#include "vector_store/text_lines.h"

namespace kyv::vector_store {

namespace {


// Every run of three or more line feeds becomes two.
std::string collapse_line_feed_runs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t run = 0;
  for (char c : text) {
    if (c == '\n') {
      if (++run <= 2) out += c;
    } else {
      run = 0;
      out += c;
    }
  }
  return out;
}

}  // namespace

namespace rag_pending_vision_media {

namespace {
struct VisionStore {
  std::mutex mu;
  std::map<std::string, std::vector<std::string>, std::less<>> media;  // guarded by mu
};
VisionStore& store() {
  static VisionStore s;
  return s;
}
}  // namespace

void push(std::string_view request_id, std::string media) {
  auto id = utf8::trim(request_id);
  if (id.empty() || utf8::trim(media).empty()) return;
  std::string key(id);
  auto& s = store();
  std::lock_guard lock(s.mu);
  s.media[std::move(key)].push_back(std::move(media));
}

std::vector<std::string> drain(std::string_view request_id) {
  auto id = utf8::trim(request_id);
  if (id.empty()) return {};
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto it = s.media.find(id);
  if (it == s.media.end()) return {};
  auto out = std::move(it->second);
  s.media.erase(it);
  return out;
}

}  // namespace rag_pending_vision_media

namespace rag_pending_media_store_display {

namespace {
struct DisplayStore {
  std::mutex mu;
  std::map<std::string, PendingDisplay, std::less<>> entries;  // guarded by mu
};
DisplayStore& store() {
  static DisplayStore s;
  return s;
}

// Called with the store locked.
PendingDisplay& entry_mut(DisplayStore& s, std::string_view trimmed_id) {
  auto it = s.entries.find(trimmed_id);
  if (it == s.entries.end()) it = s.entries.emplace(std::string(trimmed_id), PendingDisplay{}).first;
  return it->second;
}

constexpr std::string_view kPlayLabels[] = {"▶ 播放", "▶播放", "播放"};
constexpr std::string_view kPlayEndings[] = {" — 播放", " - 播放", "：播放", ": 播放"};

std::string clean_answer(std::string answer) {
  hub_media::strip_media_store_markdown_from_answer(answer);
  std::string joined;
  bool first = true;
  for (std::string_view line : split_lines(answer)) {
    if (!first) joined += '\n';
    first = false;
    auto trimmed = utf8::trim(line);
    bool label_only = false;
    for (auto label : kPlayLabels) label_only = label_only || trimmed == label;
    if (label_only) continue;
    for (auto ending : kPlayEndings)
      if (line.ends_with(ending)) line.remove_suffix(ending.size());
    joined.append(line);
  }
  return std::string(utf8::trim(collapse_line_feed_runs(joined)));
}

// URL keys of the first "](…)" link target of each line.
std::set<std::string> link_target_keys(std::string_view block) {
  std::set<std::string> keys;
  for (auto line : split_lines(block)) {
    auto open = line.find("](");
    if (open == std::string_view::npos) continue;
    auto close = line.find(')', open + 2);
    if (close == std::string_view::npos) continue;
    keys.insert(normalize_url_key(line.substr(open + 2, close - open - 2)));
  }
  return keys;
}
}  // namespace

std::string normalize_url_key(std::string_view url) {
  auto key = utf8::trim(url);
  while (key.ends_with('/')) key.remove_suffix(1);
  return utf8::to_ascii_lower(key);
}

void push_items(std::string_view request_id, std::vector<RidorIdedaDisplayItem> items) {
  auto id = utf8::trim(request_id);
  if (id.empty() || items.empty()) return;
  // The store test may call a hook: decide outside the lock which items are
  // media-store items at all.
  std::vector<std::pair<std::string, RidorIdedaDisplayItem*>> candidates;
  for (auto& item : items) {
    auto key = normalize_url_key(item.url);
    if (key.empty()) continue;
    auto trimmed = utf8::trim(item.url);
    if (trimmed.find("/v1/media-store/") == std::string_view::npos && !hub_media::is_media_store_intranet_url(trimmed))
      continue;
    candidates.emplace_back(std::move(key), &item);
  }
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto& entry = entry_mut(s, id);
  std::set<std::string> keys;
  for (const auto& existing : entry.items) keys.insert(normalize_url_key(existing.url));
  for (auto& [key, item] : candidates)
    if (keys.insert(key).second) entry.items.push_back(std::move(*item));
}

void push_layout(std::string_view request_id, std::string layout) {
  auto id = utf8::trim(request_id);
  auto trimmed = utf8::trim(layout);
  if (id.empty() || trimmed.empty()) return;
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto& entry = entry_mut(s, id);
  if (!entry.layout) {
    entry.layout = std::string(trimmed);
    return;
  }
  if (!entry.layout->ends_with('\n')) *entry.layout += '\n';
  *entry.layout += '\n';
  entry.layout->append(trimmed);
}

void clear_pending(std::string_view request_id) {
  auto id = utf8::trim(request_id);
  if (id.empty()) return;
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto it = s.entries.find(id);
  if (it != s.entries.end()) s.entries.erase(it);
}

std::optional<PendingDisplay> snapshot(std::string_view request_id) {
  auto id = utf8::trim(request_id);
  auto& s = store();
  std::lock_guard lock(s.mu);
  auto it = s.entries.find(id);
  if (it == s.entries.end()) return std::nullopt;
  return it->second;
}

void append_to_answer(std::string_view request_id, std::string& answer) {
  if (utf8::trim(request_id).empty()) return;
  auto pending = snapshot(request_id);
  if (!pending) return;
  bool has_layout = pending->layout && !utf8::trim(*pending->layout).empty();
  if (!has_layout && pending->items.empty()) return;

  answer = clean_answer(std::move(answer));

  std::string block = pending->layout ? std::string(utf8::trim(*pending->layout)) : std::string();
  if (!pending->items.empty()) {
    auto linked = link_target_keys(block);
    std::vector<RidorIdedaDisplayItem> fresh;
    for (const auto& item : pending->items)
      if (!linked.contains(normalize_url_key(item.url))) fresh.push_back(item);
    if (!fresh.empty()) {
      auto markdown = hub_media::format_merged_display_markdown(fresh);
      if (!utf8::trim(markdown).empty()) {
        if (!block.empty()) block += "\n\n";
        block += markdown;
      }
    }
  }
  if (utf8::trim(block).empty()) return;
  if (utf8::trim(answer).empty()) {
    answer = std::move(block);
    return;
  }
  if (!answer.ends_with('\n')) answer += '\n';
  answer += '\n';
  answer += block;
}

}  // namespace rag_pending_media_store_display
}  // namespace kyv::vector_store
