// Retrieved memory hits offered to the archival context pack.
#pragma once

#include <string>
#include <vector>

#include "memory/context_pack.h"

namespace kyv::memory::archival_hits {

struct ArchivalHitInput {
  std::string path;
  std::string source_id;
  std::string text;
  float score = 0.0f;
};

// "{source id}:{path}", or the path alone when the source id is blank.
std::string archival_item_id(const std::string& source_id, const std::string& path);

// Archival-tier items costing their text's characters, with a kind from the
// source id and path (chat, session memo, topic card, document card, other).
std::vector<context_pack::MemoryItem> to_memory_items(const std::vector<ArchivalHitInput>& hits);

}  // namespace kyv::memory::archival_hits
