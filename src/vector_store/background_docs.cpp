#include "vector_store/background_docs.h"

#include <algorithm>

#include "core/utf8.h"

namespace kyv::vector_store {

std::vector<std::string> seedable_background_paths(const std::optional<std::vector<RagBackgroundDoc>>& docs) {
  std::vector<std::string> paths;
  if (!docs) return paths;
  for (const auto& doc : *docs) {
    const std::string_view path = utf8::trim(doc.path);
    if (path.empty() || path == kFocusContextTitle) continue;
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) continue;
    paths.emplace_back(path);
  }
  return paths;
}

uint64_t count_seedable_background_docs(const std::optional<std::vector<RagBackgroundDoc>>& docs) {
  return seedable_background_paths(docs).size();
}

}  // namespace kyv::vector_store
