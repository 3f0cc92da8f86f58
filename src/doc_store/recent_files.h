// The most recently modified documents of a library base, found by a
// bounded scan (time and file budgets) and recorded as recent files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::doc_store {

struct DocumentRecentItem {
  std::string path;
  std::string name;
  uint64_t mtime_ms = 0;
};
Json to_json(const std::vector<DocumentRecentItem>& items);

Result<std::vector<DocumentRecentItem>> document_list_recent_at_base(const AppHandle& app, const std::string& base_path,
                                                                     std::optional<uint32_t> limit);

}  // namespace kyv::doc_store
