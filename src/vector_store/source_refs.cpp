#include "vector_store/source_refs.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/utf8.h"
#include "doc_store/doc_identities.h"
#include "vector_store/background_docs.h"
#include "vector_store/entity_labels.h"
#include "vector_store/hit_assembly.h"
#include "vector_store/memory_cards.h"

namespace kyv::vector_store {

namespace {

constexpr size_t kPreviewChars = 120;

std::optional<std::string> preview_snippet(std::string_view text) {
  std::string joined;
  std::string_view rest = text;
  size_t start = 0;
  auto flush = [&](size_t end) {
    if (end > start) {
      if (!joined.empty()) joined += ' ';
      joined.append(rest.substr(start, end - start));
    }
  };
  for (auto it = utf8::chars(rest).begin(); it != utf8::chars(rest).end(); ++it) {
    if (it.valid() && utf8::is_whitespace(*it)) {
      flush(it.offset());
      start = it.offset() + it.size();
    }
  }
  flush(rest.size());
  if (joined.empty()) return std::nullopt;
  if (utf8::char_count(joined) > kPreviewChars) return fmt::format("{}…", utf8::prefix_chars(joined, kPreviewChars));
  return joined;
}

std::optional<std::string> doc_card_latest_path(const AppHandle& app, std::string_view path, std::string& doc_id) {
  std::string_view id = path;
  while (id.starts_with("semantic/d-")) id.remove_prefix(11);
  while (id.ends_with(".md")) id.remove_suffix(3);
  doc_id = fmt::format("doc-{}", id);
  auto found = doc_store::doc_identity_get_by_id(app, doc_id);
  if (!found || !*found) return std::nullopt;
  return (*found)->second;
}

// (library name, document path) of an online library hit.
std::optional<std::pair<std::string_view, std::string_view>> split_remote_path(std::string_view path) {
  auto nul = path.find('\0');
  if (nul == std::string_view::npos || nul == 0 || nul + 1 == path.size()) return std::nullopt;
  return std::pair{path.substr(0, nul), path.substr(nul + 1)};
}

// --- process-wide citation state -----------------------------------------

struct CounterMap {
  std::mutex mu;
  std::map<std::string, uint64_t, std::less<>> next;  // guarded by mu
};
struct RegistryMap {
  std::mutex mu;
  std::map<std::string, std::vector<NumberedSourceRef>, std::less<>> lists;  // guarded by mu
};

CounterMap& counters() {
  static CounterMap map;
  return map;
}
RegistryMap& registry() {
  static RegistryMap map;
  return map;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace

Json source_ref_record_json(const SourceRef& s) {
  Json out = Json::object();
  out["sourceType"] = s.sourceType;
  out["label"] = s.label;
  out["idOrPath"] = s.idOrPath;
  if (s.docPath) out["docPath"] = *s.docPath;
  if (s.sessionId) out["sessionId"] = *s.sessionId;
  if (s.citationNum) out["citationNum"] = *s.citationNum;
  if (s.previewSnippet) out["previewSnippet"] = *s.previewSnippet;
  if (s.scrollAnchorAtMs) out["scrollAnchorAtMs"] = *s.scrollAnchorAtMs;
  if (s.scrollAnchorCharOffset) out["scrollAnchorCharOffset"] = *s.scrollAnchorCharOffset;
  return out;
}

Json numbered_source_object(const NumberedSourceRef& entry) {
  const SourceRef& s = entry.source;
  Json out = Json::object();  // keys written in byte order
  out["citationNum"] = entry.num;
  if (s.docPath) out["docPath"] = *s.docPath;
  out["idOrPath"] = s.idOrPath;
  out["label"] = s.label;
  if (s.previewSnippet) out["previewSnippet"] = *s.previewSnippet;
  if (s.scrollAnchorAtMs) out["scrollAnchorAtMs"] = *s.scrollAnchorAtMs;
  if (s.scrollAnchorCharOffset) out["scrollAnchorCharOffset"] = *s.scrollAnchorCharOffset;
  if (s.sessionId) out["sessionId"] = *s.sessionId;
  out["sourceType"] = s.sourceType;
  return out;
}

std::string short_session_id(std::string_view session_id) {
  if (session_id.size() <= 8) return std::string(session_id);
  return fmt::format("{}…", utf8::prefix_chars(session_id, 8));
}

SourceRef source_ref_from_hit(const AppHandle& app, const ChunkHit& hit) {
  SourceRef s;
  const std::string& id = hit.source_id;
  const std::string& path = hit.path;
  s.idOrPath = path;
  if (id == kChatSourceId) {
    s.sourceType = "chat";
    s.label = fmt::format("会话 {}", short_session_id(path));
    s.sessionId = path;
    s.scrollAnchorAtMs = hit.scroll_anchor_at_ms;
  } else if (id == kMemorySourceId) {
    s.sourceType = "card";
    if (is_doc_card_path(path)) {
      std::string doc_id;
      s.docPath = doc_card_latest_path(app, path, doc_id);
      s.label = fmt::format("文档卡片 ({})", s.docPath ? *s.docPath : doc_id);
    } else if (is_topic_card_path(path)) {
      s.label = "主题卡片";
      s.docPath = memory_semantic_card_open_path(app, path);
    } else {
      s.label = path;
    }
  } else if (id == kEntitySourceId || id == kEntityRelationSourceId) {
    s.sourceType = "entity";
    s.label = entity_citation_label(path, hit.text);
    s.idOrPath = entity_display_handle(path).value_or(path);
  } else if (id == kImageAssetsSourceId) {
    s.sourceType = "image";
    s.label = fmt::format("图片 ({})", path);
    s.docPath = path;
  } else {
    s.sourceType = "doc";
    auto remote = id == kKxserverSourceId ? split_remote_path(path) : std::nullopt;
    if (remote) {
      s.label = fmt::format("在线库 · {}/{}", remote->first, remote->second);
      s.docPath = fmt::format("{}/{}", remote->first, remote->second);
    } else {
      s.label = path;
      s.docPath = path;
    }
  }
  s.previewSnippet = preview_snippet(hit.text);
  if ((s.sourceType == "doc" || s.sourceType == "image") && hit.start_char_offset && *hit.start_char_offset >= 0)
    s.scrollAnchorCharOffset = hit.start_char_offset;
  return s;
}

Result<std::vector<SourceRef>> build_source_refs(const AppHandle& app, const std::vector<ChunkHit>& memory,
                                                 const std::vector<ChunkHit>& entity,
                                                 const std::vector<ChunkHit>& document) {
  std::vector<SourceRef> out;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (const ChunkHit* hit : assemble_ranked_hits(memory, entity, document)) {
    if (!seen.emplace(hit->source_id, hit->path).second) continue;
    out.push_back(source_ref_from_hit(app, *hit));
  }
  return out;
}

void rag_push_doc_source_ref(Json& sources, std::string_view path) {
  if (!sources.is_array()) sources = Json::array();
  Json doc = Json::object();
  doc["docPath"] = path;
  doc["idOrPath"] = path;
  doc["label"] = path;
  doc["sourceType"] = "doc";
  sources.push_back(std::move(doc));
}

void rag_seed_sources_from_seedable_paths(Json& sources, const std::vector<std::string>& seedable_paths) {
  for (const auto& path : seedable_paths) rag_push_doc_source_ref(sources, path);
}

void rag_seed_sources_from_background_docs(Json& sources, const std::optional<std::vector<RagBackgroundDoc>>& docs) {
  rag_seed_sources_from_seedable_paths(sources, seedable_background_paths(docs));
}

void rag_citation_registry_init(std::string_view request_id, const std::optional<std::vector<RagBackgroundDoc>>& docs) {
  rag_citation_registry_init(request_id, seedable_background_paths(docs));
}

void rag_citation_counter_init(std::string_view request_id, uint64_t count) {
  auto& map = counters();
  std::string key(request_id);
  std::lock_guard lock(map.mu);
  map.next[std::move(key)] = saturating_add(count, 1);
}

uint64_t rag_citation_counter_current(std::string_view request_id) {
  auto& map = counters();
  std::lock_guard lock(map.mu);
  auto it = map.next.find(request_id);
  return it == map.next.end() ? 1 : it->second;
}

void rag_citation_counter_advance(std::string_view request_id, uint64_t count) {
  if (count == 0) return;
  auto& map = counters();
  std::string key(request_id);
  std::lock_guard lock(map.mu);
  auto [it, inserted] = map.next.try_emplace(std::move(key), 1);
  it->second = saturating_add(it->second, count);
}

void rag_citation_registry_init(std::string_view request_id, const std::vector<std::string>& seedable_paths) {
  std::vector<NumberedSourceRef> list;
  list.reserve(seedable_paths.size());
  uint64_t num = 0;
  for (const auto& path : seedable_paths) {
    ++num;
    SourceRef s{.sourceType = "doc", .label = path, .idOrPath = path, .docPath = path, .citationNum = num};
    list.push_back(NumberedSourceRef{num, std::move(s)});
  }
  std::string key(request_id);
  auto& map = registry();
  std::lock_guard lock(map.mu);
  map.lists[std::move(key)].swap(list);
}

void rag_citation_registry_set_for_test(std::string_view request_id, std::vector<NumberedSourceRef> list) {
  std::string key(request_id);
  auto& map = registry();
  std::lock_guard lock(map.mu);
  map.lists[std::move(key)].swap(list);
}

std::vector<NumberedSourceRef> rag_citation_registry_snapshot(std::string_view request_id) {
  auto& map = registry();
  std::lock_guard lock(map.mu);
  auto it = map.lists.find(request_id);
  return it == map.lists.end() ? std::vector<NumberedSourceRef>{} : it->second;
}

void rag_citation_registry_register_merge(const AppHandle& app, std::string_view request_id,
                                          const std::vector<std::pair<uint64_t, ChunkHit>>& hits) {
  if (hits.empty()) return;
  // References are built before the lock is taken: they may read the
  // database and the card files, and other turns should not wait on that.
  std::vector<NumberedSourceRef> incoming;
  incoming.reserve(hits.size());
  for (const auto& [num, hit] : hits) {
    SourceRef s = source_ref_from_hit(app, hit);
    s.citationNum = num;
    incoming.push_back(NumberedSourceRef{num, std::move(s)});
  }
  std::string key(request_id);
  auto& map = registry();
  std::lock_guard lock(map.mu);
  auto& list = map.lists[std::move(key)];
  list.reserve(list.size() + incoming.size());  // no allocation failure midway through the merge
  for (auto& entry : incoming) {
    auto same = std::find_if(list.begin(), list.end(), [&](const NumberedSourceRef& e) { return e.num == entry.num; });
    if (same != list.end())
      same->source = std::move(entry.source);
    else
      list.push_back(std::move(entry));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const NumberedSourceRef& a, const NumberedSourceRef& b) { return a.num < b.num; });
}

RagCitationScopeGuard::~RagCitationScopeGuard() {
  {
    auto& map = counters();
    std::lock_guard lock(map.mu);
    map.next.erase(request_id_);
  }
  auto& map = registry();
  std::lock_guard lock(map.mu);
  map.lists.erase(request_id_);
}

}  // namespace kyv::vector_store
