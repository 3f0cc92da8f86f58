#include "vector_store/maintenance.h"

#include "core/log.h"
#include "doc_store/doc_identities.h"
#include "memory_paths/memory_paths.h"
#include "vector_store/index.h"
#include "vector_store/like_pattern.h"
#include "vector_store/source_lifecycle.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {

namespace {

constexpr std::string_view kTitlePrefix = "标题：";
constexpr std::string_view kLabelPrefix = "资料库：";

struct ChunkRow {
  int64_t id = 0;
  std::string path;
  std::string text;
};

Result<std::vector<ChunkRow>> rows_to_repoint(sqlite::Connection& conn, const std::string& source_id,
                                              const std::string& old_path, bool subtree) {
  KYV_TRY(auto stmt, conn.prepare(subtree ? "SELECT id, path, text FROM chunks WHERE source_id = ?1 AND "
                                            "(path = ?2 OR path LIKE ?3 ESCAPE '\\')"
                                          : "SELECT id, path, text FROM chunks WHERE source_id = ?1 AND path = ?2"));
  if (subtree) {
    KYV_TRY_VOID(stmt.bind_all(source_id, old_path, query::escape_sqlite_like(old_path) + "/%"));
  } else {
    KYV_TRY_VOID(stmt.bind_all(source_id, old_path));
  }
  std::vector<ChunkRow> rows;
  while (true) {
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    rows.push_back({stmt.column_int64(0), stmt.column_text(1), stmt.column_text(2)});
  }
  return rows;
}

}  // namespace

Json to_json(const RepointCounts& c) {
  Json j = Json::object();
  j["chunksUpdated"] = c.chunks_updated;
  j["identitiesUpdated"] = c.identities_updated;
  j["entityFilesUpdated"] = c.entity_files_updated;
  j["semanticCardsUpdated"] = c.semantic_cards_updated;
  return j;
}

Result<void> rag_remove_paths(const AppHandle& app, const std::string& source_id,
                              const std::vector<std::string>& paths) {
  auto hooks = index_writer_hooks();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  for (const auto& raw : paths) {
    std::string path = memory::normalize_rel_path(raw);
    KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1 AND path = ?2", source_id, path));
    if (auto r = index::fingerprint_delete(conn, source_id, path); !r)
      log::raw(fmt::format("file_index_meta delete {}: {}", path, r.error()));
    if (hooks.delete_doc_semantic_card)
      if (auto r = hooks.delete_doc_semantic_card(app, source_id, path); !r)
        log::raw(fmt::format("delete_doc_semantic_card {}: {}", path, r.error()));
  }
  return ok();
}

Result<void> rag_remove_by_source(const AppHandle& app, const std::string& source_id) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(conn.execute("DELETE FROM chunks WHERE source_id = ?1", source_id));
  KYV_TRY_VOID(library_source_lifecycle::delete_source_card_vectors(conn, source_id));
  return doc_store::doc_card_source_remove_by_source(app, source_id);
}

std::optional<std::string> repoint_chunk_text(std::string_view text, std::string_view row_path,
                                              std::string_view new_path) {
  std::string title_header = fmt::format("{}{}\n\n", kTitlePrefix, row_path);
  if (text.starts_with(title_header))
    return fmt::format("{}{}\n\n{}", kTitlePrefix, new_path, text.substr(title_header.size()));
  if (!text.starts_with(kLabelPrefix)) return std::nullopt;
  size_t label_end = text.find('\n', kLabelPrefix.size());
  if (label_end == std::string_view::npos) return std::nullopt;
  std::string_view labelled = text.substr(0, label_end + 1);  // "资料库：{label}\n"
  if (!text.substr(label_end + 1).starts_with(title_header)) return std::nullopt;
  return fmt::format("{}{}{}\n\n{}", labelled, kTitlePrefix, new_path,
                     text.substr(label_end + 1 + title_header.size()));
}

Result<RepointCounts> rag_repoint_after_rename(const AppHandle& app, const std::string& source_id,
                                               const std::string& old_raw, const std::string& new_raw, bool subtree) {
  std::string old_path = memory::normalize_rel_path(old_raw);
  std::string new_path = memory::normalize_rel_path(new_raw);
  RepointCounts counts;
  if (old_path == new_path) return counts;

  memory::DocIdentityRepoint identities;
  {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
    KYV_TRY(identities, memory::doc_identity_repoint_latest_paths_after_rename_conn(conn, source_id, old_path,
                                                                                     new_path, subtree));
    KYV_TRY(auto rows, rows_to_repoint(conn, source_id, old_path, subtree));  // all read before any update
    KYV_TRY(auto update, conn.prepare("UPDATE chunks SET path = ?1, text = ?2 WHERE id = ?3"));
    for (auto& row : rows) {
      auto mapped = memory::map_rel_path_after_repoint(row.path, old_path, new_path, subtree);
      if (!mapped) continue;  // matched the LIKE pattern only by letter case
      auto text = repoint_chunk_text(row.text, row.path, *mapped);
      if (!text) log::raw(fmt::format("[rag_repoint] chunk id={} 文本前缀与 path 不符，仅更新 path 列", row.id));
      KYV_TRY_VOID(update.reset());
      KYV_TRY_VOID(update.bind_all(*mapped, text ? *text : row.text, row.id));
      KYV_TRY_VOID(update.run());
      ++counts.chunks_updated;
    }
    KYV_TRY_VOID(tx.commit());
  }
  counts.identities_updated = identities.moved;

  auto hooks = index_writer_hooks();
  if (hooks.entity_repoint_doc_ids_after_rename) {
    KYV_TRY(counts.entity_files_updated,
            hooks.entity_repoint_doc_ids_after_rename(app, source_id, old_path, new_path, subtree));
  }
  if (hooks.patch_doc_semantic_card_title) {
    for (const auto& move : identities.moves) {
      auto patched = hooks.patch_doc_semantic_card_title(app, move.id, move.old_path, move.new_path);
      if (!patched)
        log::raw(fmt::format("[rag_repoint] patch semantic card {}: {}", move.id, patched.error()));
      else if (*patched)
        ++counts.semantic_cards_updated;
    }
  }
  return counts;
}

ClearChunksSteps default_clear_chunks_steps() {
  ClearChunksSteps s;
  s.delete_all = [](sqlite::Connection& c) { return c.exec("DELETE FROM chunks"); };
  s.repair_fts = [](sqlite::Connection& c) { return storage::recreate_chunks_fts(c); };
  s.rebuild = [](sqlite::Connection& c) { return storage::rebuild_chunks_table_and_fts(c); };
  return s;
}

Result<void> rag_clear_all_chunks(const AppHandle& app, const ClearChunksSteps& steps) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  auto first = steps.delete_all(conn);
  if (first) return ok();
  if (!storage::sqlite_error_is_malformed(first.error())) return first;
  log::raw(fmt::format("[rag_clear_all_chunks] DELETE chunks hit malformed DB, repairing chunks_fts and retrying: {}",
                       first.error()));
  if (auto r = steps.repair_fts(conn); !r)
    return fail(fmt::format("clear chunks failed (malformed); repair chunks_fts failed: {}", r.error()));
  auto second = steps.delete_all(conn);
  if (second) return ok();
  if (!storage::sqlite_error_is_malformed(second.error()))
    return fail(fmt::format("clear chunks failed after repairing chunks_fts: {}", second.error()));
  log::raw(fmt::format(
      "[rag_clear_all_chunks] DELETE chunks still malformed after FTS repair, rebuilding chunks table: {}",
      second.error()));
  if (auto r = steps.rebuild(conn); !r)
    return fail(fmt::format("clear chunks failed after repairing chunks_fts: {}; rebuild chunks table failed: {}",
                            second.error(), r.error()));
  return ok();
}

}  // namespace kyv::vector_store
