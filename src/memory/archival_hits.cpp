#include "memory/archival_hits.h"

#include <fmt/format.h>

#include "core/utf8.h"

namespace kyv::memory::archival_hits {

namespace {

context_pack::MemorySource kind_of(const ArchivalHitInput& hit) {
  using context_pack::MemorySource;
  if (hit.source_id == "__chat__") return MemorySource::ChatHistory;
  if (hit.source_id == "__session_memo__") return MemorySource::SessionMemo;
  if (hit.source_id == "__memory__" && hit.path.starts_with("semantic/t-")) return MemorySource::TopicCard;
  if (hit.source_id == "__memory__" && hit.path.starts_with("semantic/d-")) return MemorySource::DocCard;
  return MemorySource::Other;
}

}  // namespace

std::string archival_item_id(const std::string& source_id, const std::string& path) {
  if (utf8::trim(source_id).empty()) return path;
  return fmt::format("{}:{}", source_id, path);
}

std::vector<context_pack::MemoryItem> to_memory_items(const std::vector<ArchivalHitInput>& hits) {
  std::vector<context_pack::MemoryItem> items;
  items.reserve(hits.size());
  for (const auto& hit : hits) {
    context_pack::MemoryItem item;
    item.id = archival_item_id(hit.source_id, hit.path);
    item.text = hit.text;
    item.cost = utf8::char_count(hit.text);
    item.score = hit.score;
    item.tier = context_pack::MemoryTier::Archival;
    item.source = kind_of(hit);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace kyv::memory::archival_hits
