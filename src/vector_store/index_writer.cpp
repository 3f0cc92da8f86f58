#include "vector_store/index_writer.h"

#include "core/hooks.h"

namespace kyv::vector_store {

namespace {
IndexWriterHooks current() { return hook_slots<IndexWriterHooks>().get(); }
}  // namespace

IndexWriterHooks index_writer_hooks() { return current(); }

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

}  // namespace kyv::vector_store
