#include "vector_store/memory_cards.h"

#include <filesystem>

#include "memory_paths/memory_paths.h"

namespace kyv::vector_store {

std::optional<std::string> memory_semantic_card_open_path(const doc_store::AppHandle& app, std::string_view rel) {
  auto root = memory::memory_root_dir(app);
  if (!root) return std::nullopt;
  auto file = *root / memory::normalize_rel_path(rel);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  return file.generic_string();
}

}  // namespace kyv::vector_store
