#include "vector_store/memory_cards.h"

#include <algorithm>
#include <filesystem>

#include "core/utf8.h"
#include "memory_paths/memory_paths.h"
#include "vector_store/chunk_hit.h"

namespace kyv::vector_store {

std::optional<std::string> memory_semantic_card_open_path(const doc_store::AppHandle& app, std::string_view rel) {
  auto root = memory::memory_root_dir(app);
  if (!root) return std::nullopt;
  auto file = *root / memory::normalize_rel_path(rel);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  std::string text = utf8::from_lossy(file.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Result<void> delete_memory_semantic_chunks_for_path(const doc_store::AppHandle& app, std::string_view rel) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2", kMemorySourceId,
                            memory::normalize_rel_path(rel)));
  return ok();
}

}  // namespace kyv::vector_store
