#include "doc_store/doc_identities.h"

#include "core/sqlite_util.h"

namespace kyv::library_source_lifecycle {

Result<std::optional<std::string>> alias_target(sqlite::Connection& conn, const std::string& source_id) {
  return conn.query_text("SELECT canonical_source_id FROM library_source_aliases WHERE alias_source_id = ?1",
                         source_id);
}

Result<std::string> resolve_source_alias_conn(sqlite::Connection& conn, const std::string& source_id) {
  KYV_TRY(auto target, alias_target(conn, source_id));
  return target ? *target : source_id;
}

}  // namespace kyv::library_source_lifecycle

namespace kyv::doc_store {

Result<std::optional<std::pair<std::string, std::string>>> doc_identity_get_by_id(const AppHandle& app,
                                                                                   const std::string& id) {
  using Out = std::optional<std::pair<std::string, std::string>>;
  KYV_TRY(auto conn, db_conn(app));
  std::string source_id, latest_path;
  {
    KYV_TRY(auto stmt, conn.prepare("SELECT source_id, latest_path FROM doc_identities WHERE id = ?1 LIMIT 1"));
    KYV_TRY_VOID(stmt.bind_all(id));
    KYV_TRY(bool row, stmt.step());
    if (!row) return Out();
    KYV_TRY(source_id, stmt.get_text(0));
    KYV_TRY(latest_path, stmt.get_text(1));
  }
  KYV_TRY(auto resolved, library_source_lifecycle::resolve_source_alias_conn(conn, source_id));
  return Out(std::pair(std::move(resolved), std::move(latest_path)));
}

Result<void> doc_card_source_register(const AppHandle& app, const std::string& card_path, const std::string& source_id) {
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY_VOID(
      conn.execute("INSERT OR REPLACE INTO doc_card_sources (path, source_id) VALUES (?1, ?2)", card_path, source_id));
  return ok();
}

Result<void> doc_card_source_remove_by_path(const AppHandle& app, const std::string& card_path) {
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY_VOID(conn.execute("DELETE FROM doc_card_sources WHERE path = ?1", card_path));
  return ok();
}

Result<void> doc_card_source_remove_by_source(const AppHandle& app, const std::string& source_id) {
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY_VOID(conn.execute("DELETE FROM doc_card_sources WHERE source_id = ?1", source_id));
  return ok();
}

Result<std::vector<std::string>> doc_card_source_list_paths_by_source(const AppHandle& app,
                                                                      const std::string& source_id) {
  KYV_TRY(auto conn, db_conn(app));
  KYV_TRY(auto stmt, conn.prepare("SELECT path FROM doc_card_sources WHERE source_id = ?1"));
  KYV_TRY_VOID(stmt.bind_all(source_id));
  return sqlite::collect_texts(stmt);
}

}  // namespace kyv::doc_store
