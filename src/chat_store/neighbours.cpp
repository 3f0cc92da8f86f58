#include "chat_store/neighbours.h"

#include <re2/re2.h>

#include "core/json_parse.h"
#include "core/json.h"
#include "core/utf8.h"

namespace kyv::channel_archive {

std::optional<MyChannelRagSessionId> parse_my_channel_rag_session_id(std::string_view session_id) {
  constexpr std::string_view kPrefix = "my-channel:";
  auto id = utf8::trim(session_id);
  if (!id.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = id.substr(kPrefix.size());
  std::vector<std::string> parts;
  while (true) {
    auto cut = rest.find("::");
    auto piece = utf8::trim(rest.substr(0, cut));
    parts.emplace_back(piece);
    if (cut == std::string_view::npos) break;
    rest = rest.substr(cut + 2);
  }
  if (parts.size() != 3) return std::nullopt;
  for (const auto& p : parts)
    if (p.empty()) return std::nullopt;
  return MyChannelRagSessionId{parts[0], parts[1], parts[2]};
}

}  // namespace kyv::channel_archive

namespace kyv::chat_session_hydrate_strip {

namespace {

bool is_inline_media(const Json& v) {
  if (!v.is_string()) return false;
  auto s = utf8::trim(v.get_ref<const std::string&>());
  return s.starts_with("data:image/") || s.starts_with("data:video/");
}

// Attachment paths that lie in a session inbox of the vault's AI-writes space.
Json inbox_attachment_paths(const Json& meta) {
  Json out = Json::array();
  for (const char* key : {"attachedDocs", "attached_docs"}) {
    auto it = meta.find(key);
    if (it == meta.end() || !it->is_array()) continue;
    for (const auto& doc : *it) {
      const Json* path = nullptr;
      if (doc.is_string()) path = &doc;
      else if (doc.is_object()) {
        auto p = doc.find("path");
        if (p != doc.end() && p->is_string()) path = &*p;
      }
      if (!path) continue;
      const auto& s = path->get_ref<const std::string&>();
      if (s.starts_with("vault/ai-writes/") && s.find("/inbox/") != std::string::npos) out.push_back(s);
    }
  }
  return out;
}

}  // namespace

std::string strip_content_for_hydrate(const std::string& content) {
  if (content.find("data:image/") == std::string::npos) return content;
  static const RE2 kInlineImage(R"re(!\[[^\]]*\]\(\s*data:image/[^)]*\))re");
  std::string out = content;
  RE2::GlobalReplace(&out, kInlineImage, "![图片]");
  return out;
}

std::optional<std::string> strip_meta_for_hydrate(const std::optional<std::string>& meta) {
  if (!meta) return std::nullopt;
  auto trimmed = std::string(utf8::trim(*meta));
  if (trimmed.empty()) return trimmed;
  auto result = parse_json_unmarked(trimmed);
  if (!result || !result->is_object()) return trimmed;
  Json& parsed = *result;
  bool changed = false;
  for (const char* key : {"imageUrls", "image_urls"}) {
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_array()) continue;
    Json kept = Json::array();
    for (const auto& v : *it)
      if (!is_inline_media(v)) kept.push_back(v);
    if (kept.size() == it->size()) continue;
    changed = true;
    if (kept.empty()) kept = inbox_attachment_paths(parsed);
    if (kept.empty()) parsed.erase(key);
    else *it = std::move(kept);
  }
  if (!changed) return *meta;
  return parsed.dump();
}

}  // namespace kyv::chat_session_hydrate_strip
