// Per-session preferences: role, profile and the resolved flags.
#include <fmt/format.h>

#include "chat_store/detail.h"
#include "core/json_parse.h"
#include "core/utf8.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

namespace {

Result<bool> has_role_column(sqlite::Connection& conn) {
  return sqlite::has_column(conn, "chat_session_prefs", "role_id");
}

Result<std::optional<ChatSessionPrefs>> read_prefs(sqlite::Connection& conn, const std::string& session_id) {
  KYV_TRY(bool role_column, has_role_column(conn));
  KYV_TRY(auto stmt, conn.prepare(fmt::format(
                         "SELECT session_id, {}, profile_id, profile_version, profile_hash, resolved_flags_json, "
                         "updated_at FROM chat_session_prefs WHERE session_id = ?1",
                         role_column ? "role_id" : "'assistant'")));
  KYV_TRY_VOID(stmt.bind_all(session_id));
  KYV_TRY(bool row, stmt.step());
  if (!row) return std::optional<ChatSessionPrefs>();
  ChatSessionPrefs p;
  KYV_TRY(p.session_id, stmt.get_text(0));
  KYV_TRY(p.role_id, stmt.get_text(1));
  KYV_TRY(p.profile_id, stmt.get_text(2));
  KYV_TRY(p.profile_version, stmt.get_text(3));
  KYV_TRY(p.profile_hash, stmt.get_text(4));
  KYV_TRY(p.resolved_flags_json, stmt.get_text(5));
  KYV_TRY(p.updated_at, stmt.get_text(6));
  return std::optional<ChatSessionPrefs>(std::move(p));
}

}  // namespace

Result<std::optional<ChatSessionPrefs>> chat_session_prefs_get(const AppHandle& app, const std::string& session_id) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  return read_prefs(conn, session_id);
}

Result<void> chat_session_role_set(const AppHandle& app, const std::string& session_id, const std::string& role_id) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(bool role_column, has_role_column(conn));
  if (!role_column) return ok();
  KYV_TRY_VOID(conn.execute(
      "INSERT INTO chat_session_prefs (session_id, role_id, profile_id, profile_version, profile_hash, "
      "resolved_flags_json, updated_at) VALUES (?1, ?2, '', '', '', '{}', ?3) "
      "ON CONFLICT(session_id) DO UPDATE SET role_id = excluded.role_id, updated_at = excluded.updated_at",
      session_id, role_id, time_format::now_rfc3339()));
  return ok();
}

Result<void> chat_session_role_set_cmd(const AppHandle& app, std::string session_id, std::string role_id) {
  return chat_session_role_set(app, session_id, role_id);
}

Result<void> chat_session_profile_set(const AppHandle& app, const std::string& session_id,
                                      const std::string& profile_id, const std::string& profile_version,
                                      const std::string& profile_hash, const std::string& resolved_flags_json) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY_VOID(conn.execute(
      "INSERT INTO chat_session_prefs (session_id, profile_id, profile_version, profile_hash, resolved_flags_json, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(session_id) DO UPDATE SET "
      "profile_id = excluded.profile_id, profile_version = excluded.profile_version, "
      "profile_hash = excluded.profile_hash, resolved_flags_json = excluded.resolved_flags_json, "
      "updated_at = excluded.updated_at",
      session_id, profile_id, profile_version, profile_hash, resolved_flags_json, time_format::now_rfc3339()));
  return ok();
}

Result<void> chat_session_prefs_merge_resolved(const AppHandle& app, const std::string& session_id,
                                               const Json& patch) {
  if (!patch.is_object()) return fail("patch_json 必须是 JSON 对象");
  if (patch.empty()) return ok();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  // Read and write under one write lock, so two merges both land.
  KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
  KYV_TRY(bool role_column, has_role_column(conn));
  const std::string now = time_format::now_rfc3339();
  KYV_TRY(auto current, read_prefs(conn, session_id));
  SortedJson base = SortedJson::object();
  if (current) {
    if (auto parsed = parse_json_sorted(current->resolved_flags_json)) {
      if (!parsed->is_object()) return fail("resolved_flags_json 非法");
      base = std::move(*parsed);
    }
  }
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    KYV_TRY(base[it.key()], parse_json_sorted(dump_compact(it.value())));
  }
  const std::string merged = dump_compact(base);
  if (role_column) {
    KYV_TRY_VOID(conn.execute(
        "INSERT INTO chat_session_prefs (session_id, role_id, profile_id, profile_version, profile_hash, "
        "resolved_flags_json, updated_at) VALUES (?1, 'assistant', '', '', '', ?2, ?3) "
        "ON CONFLICT(session_id) DO UPDATE SET resolved_flags_json = excluded.resolved_flags_json, "
        "updated_at = excluded.updated_at",
        session_id, merged, now));
  } else {
    KYV_TRY_VOID(conn.execute(
        "INSERT INTO chat_session_prefs (session_id, profile_id, profile_version, profile_hash, "
        "resolved_flags_json, updated_at) VALUES (?1, '', '', '', ?2, ?3) "
        "ON CONFLICT(session_id) DO UPDATE SET resolved_flags_json = excluded.resolved_flags_json, "
        "updated_at = excluded.updated_at",
        session_id, merged, now));
  }
  return tx.commit();
}

Result<void> chat_session_prefs_merge_resolved_cmd(const AppHandle& app, const std::string& session_id,
                                                   const std::string& patch_json) {
  auto patch = parse_json_unmarked(utf8::trim(patch_json));
  if (!patch) return fail(fmt::format("patch_json 解析失败: {}", patch.error()));
  return chat_session_prefs_merge_resolved(app, session_id, *patch);
}

}  // namespace kyv::chat_store
