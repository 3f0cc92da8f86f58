// Session headers: creation, listings, search, titles, archiving, the
// incognito flag and deletion.
#include <fmt/format.h>

#include "chat_store/detail.h"
#include "chat_store/hooks.h"
#include "core/utf8.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

using detail::kBlankSessionId;

Result<ChatSessionMeta> chat_session_create_internal(const AppHandle& app, const std::string& session_id,
                                                     const std::optional<std::string>& title, bool incognito) {
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(kBlankSessionId);
  const std::string now = time_format::now_rfc3339();
  const std::string t(utf8::trim(title.value_or("")));
  const char* source = t.empty() ? "legacy" : "manual";
  {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY_VOID(conn.execute(
        "INSERT OR IGNORE INTO chat_session_meta (session_id, title, title_source, created_at, updated_at, "
        "msg_count, incognito, archived) VALUES (?1, ?2, ?3, ?4, ?4, 0, ?5, 0)",
        id, t, source, now, incognito));
  }
  KYV_TRY(auto header, chat_session_meta_get_internal(app, id));
  if (!header) return fail("创建会话后无法读取会话");
  if (auto hook = hooks().on_session_meta_upsert) hook(app, *header);
  return *header;
}

Result<std::vector<ChatSessionMeta>> chat_session_list_by_time_internal(const AppHandle& app,
                                                                        const std::optional<std::string>& since,
                                                                        const std::optional<std::string>& until,
                                                                        int64_t limit) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt, conn.prepare(fmt::format(
                         "SELECT {} FROM chat_session_meta WHERE (?1 IS NULL OR updated_at >= ?1) AND "
                         "(?2 IS NULL OR updated_at <= ?2) ORDER BY updated_at DESC LIMIT ?3",
                         detail::kMetaColumns)));
  KYV_TRY_VOID(stmt.bind_all(since, until, limit));
  return detail::collect_meta_rows(stmt);
}

Result<std::vector<ChatSessionMeta>> chat_session_list_by_time(const AppHandle& app,
                                                               const std::optional<std::string>& since,
                                                               const std::optional<std::string>& until,
                                                               std::optional<int64_t> limit) {
  return chat_session_list_by_time_internal(app, since, until, limit.value_or(20));
}

Result<std::vector<ChatSessionMeta>> chat_session_list_by_archived_internal(const AppHandle& app, int64_t limit,
                                                                            bool archived) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt, conn.prepare(fmt::format(
                         "SELECT {} FROM chat_session_meta WHERE archived = ?1 ORDER BY updated_at DESC LIMIT ?2",
                         detail::kMetaColumns)));
  KYV_TRY_VOID(stmt.bind_all(archived, limit));
  return detail::collect_meta_rows(stmt);
}

Result<void> chat_session_set_archived_internal(const AppHandle& app, const std::string& session_id, bool archived) {
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(kBlankSessionId);
  {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(int64_t changed,
            conn.execute("UPDATE chat_session_meta SET archived = ?1, updated_at = ?2 WHERE session_id = ?3",
                         archived, time_format::now_rfc3339(), id));
    if (changed == 0) return fail("会话不存在");
  }
  detail::report_header(app, id);
  return ok();
}

Result<void> chat_session_update_title_with_source_internal(const AppHandle& app, const std::string& session_id,
                                                            const std::string& title,
                                                            const std::optional<std::string>& title_source) {
  {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    const std::string source = normalize_chat_session_title_source(title_source, "manual");
    KYV_TRY_VOID(conn.execute(
        "UPDATE chat_session_meta SET title = ?1, title_source = ?2, updated_at = ?3 WHERE session_id = ?4", title,
        source, time_format::now_rfc3339(), session_id));
  }
  detail::report_header(app, session_id);
  return ok();
}

Result<void> chat_session_update_title(const AppHandle& app, const std::string& session_id, const std::string& title,
                                       const std::optional<std::string>& title_source) {
  return chat_session_update_title_with_source_internal(app, session_id, title,
                                                        normalize_chat_session_title_source(title_source, "manual"));
}

Result<ChatSessionMeta> chat_session_update_public_internal(const AppHandle& app, const std::string& session_id,
                                                            const std::optional<std::string>& title,
                                                            const std::optional<std::string>& title_source,
                                                            std::optional<bool> incognito,
                                                            std::optional<bool> archived) {
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(kBlankSessionId);
  if (!title && !incognito && !archived) return fail("至少需要一个会话更新字段");
  KYV_TRY(auto before, chat_session_meta_get_internal(app, id));
  if (!before) return fail("会话不存在");
  if (title) {
    KYV_TRY_VOID(chat_session_update_title_with_source_internal(
        app, id, std::string(utf8::trim(*title)), normalize_chat_session_title_source(title_source, "manual")));
  }
  if (incognito) KYV_TRY_VOID(chat_session_set_incognito(app, id, *incognito));
  if (archived) KYV_TRY_VOID(chat_session_set_archived_internal(app, id, *archived));
  KYV_TRY(auto after, chat_session_meta_get_internal(app, id));
  if (!after) return fail("更新会话后无法读取会话");
  return *after;
}

Result<std::vector<ChatSessionMeta>> chat_session_search_internal(const AppHandle& app, const std::string& query,
                                                                  int64_t limit, bool search_content) {
  // The escape character itself is escaped first, so a "\" in the query is
  // matched literally instead of swallowing the next character.
  std::string escaped;
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') escaped.push_back('\\');
    escaped.push_back(c);
  }
  const std::string pattern = "%" + escaped + "%";
  KYV_TRY(auto conn, doc_store::db_conn(app));
  std::string sql =
      search_content
          ? fmt::format("SELECT {} FROM chat_session_meta WHERE session_id IN (SELECT DISTINCT session_id FROM "
                        "chat_sessions WHERE content LIKE ?1 ESCAPE '\\') OR title LIKE ?1 ESCAPE '\\' "
                        "ORDER BY updated_at DESC LIMIT ?2",
                        detail::kMetaColumns)
          : fmt::format("SELECT {} FROM chat_session_meta WHERE title LIKE ?1 ESCAPE '\\' "
                        "ORDER BY updated_at DESC LIMIT ?2",
                        detail::kMetaColumns);
  KYV_TRY(auto stmt, conn.prepare(sql));
  KYV_TRY_VOID(stmt.bind_all(pattern, limit));
  return detail::collect_meta_rows(stmt);
}

Result<bool> chat_session_delete_internal(const AppHandle& app, const std::string& session_id) {
  if (utf8::trim(session_id).empty()) return false;
  bool existed = false;
  {
    // The id is used exactly as passed throughout: ids are stored untrimmed,
    // and a trimmed read could report a tombstone for a different session.
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
    KYV_TRY(auto header, conn.query_int64("SELECT 1 FROM chat_session_meta WHERE session_id = ?1", session_id));
    existed = header.has_value();
    for (const char* sql : {"DELETE FROM chat_sessions WHERE session_id = ?1",
                            "DELETE FROM chat_session_meta WHERE session_id = ?1",
                            "DELETE FROM chat_session_prefs WHERE session_id = ?1",
                            "DELETE FROM chunks WHERE source_id = '__chat__' AND path = ?1"}) {
      KYV_TRY_VOID(conn.execute(sql, session_id));
    }
    KYV_TRY_VOID(tx.commit());
  }
  if (existed) {
    if (auto hook = hooks().on_session_meta_tombstone) hook(app, session_id, time_format::now_rfc3339());
  }
  return existed;
}

Result<void> chat_session_delete(const AppHandle& app, const std::string& session_id) {
  KYV_TRY_VOID(chat_session_delete_internal(app, session_id));
  return ok();
}

Result<bool> chat_session_is_incognito(const AppHandle& app, const std::string& session_id) {
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return false;
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(bool has_flag, sqlite::has_column(conn, "chat_session_meta", "incognito"));
  if (!has_flag) return false;
  auto stmt = conn.prepare("SELECT incognito FROM chat_session_meta WHERE session_id = ?1");
  if (!stmt || !stmt->bind_all(id)) return false;
  auto row = stmt->step();
  if (!row || !*row) return false;
  if (stmt->column_type(0) != sqlite::Type::Integer) return false;
  return stmt->column_int64(0) != 0;
}

Result<void> chat_session_set_incognito(const AppHandle& app, const std::string& session_id, bool incognito) {
  const std::string id(utf8::trim(session_id));
  if (id.empty()) return fail(kBlankSessionId);
  const std::string now = time_format::now_rfc3339();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(conn.execute(
      "INSERT INTO chat_session_meta (session_id, title, created_at, updated_at, msg_count, incognito) "
      "VALUES (?1, '', ?2, ?2, 0, ?3) ON CONFLICT(session_id) DO UPDATE SET incognito = excluded.incognito",
      id, now, incognito));
  return ok();
}

}  // namespace kyv::chat_store
