#include "vector_store/index_writer.h"

#include <algorithm>

#include "core/hooks.h"
#include "core/log.h"

namespace kyv::vector_store {

namespace {
IndexWriterHooks current() { return hook_slots<IndexWriterHooks>().get(); }
}  // namespace

void update_index_writer_hooks(const std::function<void(IndexWriterHooks&)>& edit) {
  hook_slots<IndexWriterHooks>().update(edit);
}

Result<void> index_file(const AppHandle& app, const std::filesystem::path& folder, const std::string& rel,
                        const std::string& source_id) {
  auto h = current();
  if (!h.index_file) return fail(kIndexingUnavailableText);
  return h.index_file(app, folder, rel, source_id);
}

Result<void> rag_index(const AppHandle& app, const std::string& source_id, const std::string& root,
                       const std::vector<std::string>& paths) {
  auto h = current();
  if (!h.rag_index) return fail(kIndexingUnavailableText);
  return h.rag_index(app, source_id, root, paths);
}

Result<void> rag_remove_paths(const AppHandle& app, const std::string& source_id,
                              const std::vector<std::string>& paths) {
  auto h = current();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  for (const auto& raw : paths) {
    std::string path = raw;
    std::replace(path.begin(), path.end(), '\\', '/');  // chunk paths are stored with "/"
    KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2", source_id, path));
    if (auto r = conn.execute("DELETE FROM file_index_meta WHERE source_id = ?1 AND path = ?2", source_id, path); !r)
      log::raw(fmt::format("file_index_meta delete {}: {}", path, r.error()));
    if (h.delete_doc_semantic_card)
      if (auto r = h.delete_doc_semantic_card(app, source_id, path); !r)
        log::raw(fmt::format("delete_doc_semantic_card {}: {}", path, r.error()));
  }
  return ok();
}

}  // namespace kyv::vector_store
