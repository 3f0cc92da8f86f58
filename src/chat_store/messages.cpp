// Messages: append, header read, meta updates, content edits, user-message
// edits and loading for hosts.
#include <fmt/format.h>

#include "chat_store/detail.h"
#include "chat_store/hooks.h"
#include "chat_store/neighbours.h"
#include "core/json_parse.h"
#include "core/utf8.h"
#include "doc_store/schema.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

using detail::kMessageNotFoundForUpdate;

namespace {

// The later of two stamps: by their instants when both read as times, else
// by text. On a tie the stored value stays.
std::string later_stamp(const std::string& stored, const std::string& incoming) {
  auto a = time_format::parse_timestamp_to_millis(stored);
  auto b = time_format::parse_timestamp_to_millis(incoming);
  if (a && b) return *b > *a ? incoming : stored;
  return incoming > stored ? incoming : stored;
}

std::optional<std::string> nonempty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

Result<void> chat_session_append(const AppHandle& app, const std::string& session_id, int64_t seq,
                                 const std::string& role, const std::string& content,
                                 const std::optional<std::string>& sources, const std::optional<std::string>& meta,
                                 const std::string& created_at, const std::optional<std::string>& title,
                                 const std::optional<std::string>& title_source) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  const auto cols = doc_store::chat_session_channel_columns_from_meta(meta);
  auto raw_id = nonempty(channel_message_page::raw_message_id_from_meta(meta));
  const bool synced = detail::dms_synced(meta);

  // A message without an id of its own gets a stable local one, written into
  // its meta and (when the platform gave none) its raw id.
  std::optional<std::string> message_id = message_id_from_meta(meta);
  std::optional<std::string> stored_meta = meta;
  if (!synced && !message_id) {
    message_id = local_message_id(session_id, seq);
    auto obj = detail::meta_object(meta);
    obj["messageId"] = *message_id;
    obj["hostMessageId"] = *message_id;
    stored_meta = dump_compact(obj);
    if (!raw_id) raw_id = message_id;
  }

  const std::string header_title = title.value_or("");
  const std::string header_source = normalize_chat_session_title_source(title_source, "legacy");
  {
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
    KYV_TRY(auto existing, conn.query_int64("SELECT 1 FROM chat_sessions WHERE session_id = ?1 AND seq = ?2",
                                            session_id, seq));
    KYV_TRY_VOID(conn.execute(
        "INSERT OR REPLACE INTO chat_sessions (session_id, seq, role, content, sources, meta, transport_kind, "
        "channel_id, transport_session_id, chat_type, sender_id, sender_display_name, created_at, raw_message_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
        session_id, seq, role, content, sources, stored_meta, cols[0], cols[1], cols[2], cols[3], cols[4], cols[5],
        created_at, raw_id));
    KYV_TRY(auto stored_updated,
            conn.query_text("SELECT updated_at FROM chat_session_meta WHERE session_id = ?1", session_id));
    const std::string updated = stored_updated ? later_stamp(*stored_updated, created_at) : created_at;
    const int64_t added = existing ? 0 : 1;
    KYV_TRY_VOID(conn.execute(
        "INSERT INTO chat_session_meta (session_id, title, title_source, created_at, updated_at, msg_count) "
        "VALUES (?1, ?2, ?3, ?4, ?5, 1) "
        "ON CONFLICT(session_id) DO UPDATE SET updated_at = ?5, msg_count = msg_count + ?6, "
        "title = CASE WHEN excluded.title != '' THEN excluded.title ELSE title END, "
        "title_source = CASE WHEN excluded.title != '' THEN excluded.title_source ELSE title_source END",
        session_id, header_title, header_source, created_at, updated, added));
    KYV_TRY_VOID(tx.commit());
  }
  if (synced) return ok();  // came from device sync: never reported back
  detail::report_message(app, session_id, *message_id, role, content, created_at, meta);
  detail::report_header(app, session_id);
  return ok();
}

Result<std::optional<ChatSessionMeta>> chat_session_meta_get_internal(const AppHandle& app,
                                                                      const std::string& session_id) {
  auto id = utf8::trim(session_id);
  if (id.empty()) return std::optional<ChatSessionMeta>();
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto stmt,
          conn.prepare(fmt::format("SELECT {} FROM chat_session_meta WHERE session_id = ?1", detail::kMetaColumns)));
  KYV_TRY_VOID(stmt.bind_all(id));
  KYV_TRY(bool row, stmt.step());
  if (!row) return std::optional<ChatSessionMeta>();
  KYV_TRY(auto meta, detail::read_meta_row(stmt));
  return std::optional<ChatSessionMeta>(std::move(meta));
}

Result<void> chat_session_merge_meta_field(const AppHandle& app, const std::string& session_id, int64_t seq,
                                           const std::string& key, const Json& value) {
  auto k = utf8::trim(key);
  bool valid = !k.empty();
  for (char c : k) {
    bool ok_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok_char) valid = false;
  }
  if (!valid) return fail("meta key 只能包含字母、数字、下划线或连字符");
  const std::string path = fmt::format("$.{}", k);
  KYV_TRY(auto conn, doc_store::db_conn(app));
  // One statement, so concurrent sets of different members both survive.
  KYV_TRY(int64_t changed,
          conn.execute("UPDATE chat_sessions SET meta = json_set(COALESCE(NULLIF(meta, ''), '{}'), ?1, json(?2)) "
                       "WHERE session_id = ?3 AND seq = ?4",
                       path, dump_compact(value), session_id, seq));
  if (changed == 0) return fail(kMessageNotFoundForUpdate);
  return ok();
}

Result<void> chat_session_update_message_meta(const AppHandle& app, const std::string& session_id, int64_t seq,
                                              const std::optional<std::string>& meta) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  std::optional<std::string> final_meta;
  std::string role, content, created_at;
  {
    // Read and write under one write lock: a concurrent merge cannot lose
    // this one's members or have its own lost.
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
    KYV_TRY(auto stmt, conn.prepare("SELECT meta, role, content, created_at FROM chat_sessions "
                                    "WHERE session_id = ?1 AND seq = ?2"));
    KYV_TRY_VOID(stmt.bind_all(session_id, seq));
    KYV_TRY(bool row, stmt.step());
    if (!row) return fail(kMessageNotFoundForUpdate);
    KYV_TRY(auto current, stmt.get_optional_text(0));
    role = stmt.column_text(1);
    content = stmt.column_text(2);
    created_at = stmt.column_text(3);
    stmt = sqlite::Statement();

    SortedJson merged = detail::meta_object(current);
    std::optional<std::string> replacing;
    if (meta && !utf8::trim(*meta).empty()) {
      auto parsed = detail::parse_meta(meta);
      if (parsed && parsed->is_object()) {
        for (auto it = parsed->begin(); it != parsed->end(); ++it) merged[it.key()] = it.value();
      } else {
        replacing = *meta;
      }
    }
    if (replacing) final_meta = replacing;
    else if (!merged.empty()) final_meta = dump_compact(merged);

    const auto cols = doc_store::chat_session_channel_columns_from_meta(final_meta);
    auto raw_id = nonempty(channel_message_page::raw_message_id_from_meta(final_meta));
    KYV_TRY(int64_t changed,
            conn.execute("UPDATE chat_sessions SET meta = ?1, transport_kind = ?2, channel_id = ?3, "
                         "transport_session_id = ?4, chat_type = ?5, sender_id = ?6, sender_display_name = ?7, "
                         "raw_message_id = ?8 WHERE session_id = ?9 AND seq = ?10",
                         final_meta, cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], raw_id, session_id, seq));
    if (changed == 0) return fail(kMessageNotFoundForUpdate);
    KYV_TRY_VOID(tx.commit());
  }
  if (!final_meta || detail::dms_synced(final_meta)) return ok();
  bool rich = false;
  for (const char* marker : {"deliveryCard", "imageUrls", "image_urls", "KYV/", "vault/"})
    if (final_meta->find(marker) != std::string::npos) rich = true;
  if (!rich) return ok();
  auto id = message_id_from_meta(final_meta).value_or(local_message_id(session_id, seq));
  detail::report_message(app, session_id, id, role, content, created_at, final_meta);
  return ok();
}

Result<void> chat_session_update_message_content(const AppHandle& app, const std::string& session_id, int64_t seq,
                                                 const std::string& content,
                                                 const std::optional<std::string>& sources) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  std::string role, stamp, message_id;
  std::optional<std::string> stored_meta;
  bool synced = false;
  {
    KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
    std::string stored_content;
    std::optional<std::string> stored_sources;
    {
      auto stmt = conn.prepare("SELECT content, sources, role, meta FROM chat_sessions "
                               "WHERE session_id = ?1 AND seq = ?2");
      if (!stmt || !stmt->bind_all(session_id, seq)) return fail(kMessageNotFoundForUpdate);
      auto row = stmt->step();
      if (!row || !*row) return fail(kMessageNotFoundForUpdate);
      auto c = stmt->get_text(0);
      auto s = stmt->get_optional_text(1);
      auto r = stmt->get_text(2);
      auto m = stmt->get_optional_text(3);
      if (!c || !s || !r || !m) return fail(kMessageNotFoundForUpdate);
      stored_content = std::move(*c);
      stored_sources = std::move(*s);
      role = std::move(*r);
      stored_meta = std::move(*m);
    }
    const bool sources_change = sources && (!stored_sources || *stored_sources != *sources);
    if (content == stored_content && !sources_change) return ok();
    synced = detail::dms_synced(stored_meta);
    KYV_TRY(int64_t changed,
            conn.execute("UPDATE chat_sessions SET content = ?1, sources = CASE WHEN ?4 IS NOT NULL THEN ?4 "
                         "ELSE sources END WHERE session_id = ?2 AND seq = ?3",
                         content, session_id, seq, sources));
    if (changed == 0) return fail(kMessageNotFoundForUpdate);
    stamp = time_format::now_rfc3339();
    KYV_TRY_VOID(
        conn.execute("UPDATE chat_session_meta SET updated_at = ?1 WHERE session_id = ?2", stamp, session_id));
    if (!synced) {
      auto id = message_id_from_meta(stored_meta);
      auto obj = detail::meta_object(stored_meta);
      if (!id) {
        id = local_message_id(session_id, seq);
        obj["messageId"] = *id;
        obj["hostMessageId"] = *id;
      }
      obj["dmsUpdatedAt"] = stamp;
      message_id = *id;
      // The id stamp is best effort: the content change stands without it.
      (void)conn.execute("UPDATE chat_sessions SET meta = ?1 WHERE session_id = ?2 AND seq = ?3", dump_compact(obj),
                         session_id, seq);
    }
    KYV_TRY_VOID(tx.commit());
  }
  if (synced) return ok();
  detail::report_message(app, session_id, message_id, role, content, stamp, stored_meta);
  detail::report_header(app, session_id);
  return ok();
}

Result<void> chat_session_edit_user_message_internal(const AppHandle& app, const std::string& session_id,
                                                     int64_t seq, const std::string& new_content,
                                                     const std::optional<std::vector<std::string>>& image_urls,
                                                     const std::optional<std::vector<Json>>& attached_docs) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
  std::string role;
  std::optional<std::string> meta;
  {
    auto stmt = conn.prepare("SELECT role, meta FROM chat_sessions WHERE session_id = ?1 AND seq = ?2");
    if (!stmt || !stmt->bind_all(session_id, seq)) return fail("未找到该条消息");
    auto row = stmt->step();
    if (!row || !*row) return fail("未找到该条消息");
    auto r = stmt->get_text(0);
    auto m = stmt->get_optional_text(1);
    if (!r || !m) return fail("未找到该条消息");
    role = std::move(*r);
    meta = std::move(*m);
  }
  if (role != "user") return fail("只能编辑用户消息");
  std::optional<std::string> new_meta = meta;
  if (image_urls || attached_docs) {
    auto obj = detail::meta_object(meta);
    if (image_urls) {
      obj.erase("imageUrls");
      obj.erase("image_urls");
      if (!image_urls->empty()) obj["imageUrls"] = *image_urls;
    }
    if (attached_docs) {
      obj.erase("attachedDocs");
      obj.erase("attached_docs");
      if (!attached_docs->empty()) {
        SortedJson docs = SortedJson::array();
        for (const auto& d : *attached_docs) {
          KYV_TRY(SortedJson doc, parse_json_sorted(dump_compact(d)));
          docs.push_back(std::move(doc));
        }
        obj["attachedDocs"] = std::move(docs);
      }
    }
    new_meta = obj.empty() ? std::nullopt : std::optional<std::string>(dump_compact(obj));
  }
  KYV_TRY_VOID(conn.execute("UPDATE chat_sessions SET content = ?1, meta = ?2 WHERE session_id = ?3 AND seq = ?4",
                            new_content, new_meta, session_id, seq));
  KYV_TRY_VOID(conn.execute("DELETE FROM chat_sessions WHERE session_id = ?1 AND seq > ?2", session_id, seq));
  KYV_TRY(auto count, conn.query_int64("SELECT COUNT(*) FROM chat_sessions WHERE session_id = ?1", session_id));
  KYV_TRY_VOID(conn.execute("UPDATE chat_session_meta SET msg_count = ?1, updated_at = ?2 WHERE session_id = ?3",
                            count.value_or(0), time_format::now_rfc3339(), session_id));
  return tx.commit();
}

Result<void> chat_session_edit_user_message(const AppHandle& app, const std::string& session_id, int64_t seq,
                                            const std::string& new_content,
                                            const std::optional<std::vector<std::string>>& image_urls,
                                            const std::optional<std::vector<Json>>& attached_docs) {
  return chat_session_edit_user_message_internal(app, session_id, seq, new_content, image_urls, attached_docs);
}

ChatMessage strip_chat_message_for_hydrate(ChatMessage message) {
  message.content = chat_session_hydrate_strip::strip_content_for_hydrate(message.content);
  message.meta = chat_session_hydrate_strip::strip_meta_for_hydrate(message.meta);
  return message;
}

Result<std::vector<ChatMessage>> chat_session_load_for_host(const AppHandle& app, const std::string& session_id,
                                                            std::optional<int64_t> limit) {
  auto h = hooks();
  if (h.heal_session_cross_writer_message_duplicates) h.heal_session_cross_writer_message_duplicates(app, session_id);
  std::vector<ChatMessage> messages;
  if (channel_archive::parse_my_channel_rag_session_id(session_id)) {
    // Until the channel archive installs its reader, such a conversation has
    // no messages here (never the rows stored under the literal id).
    if (h.chat_session_load_my_channel_rag) {
      KYV_TRY(messages, h.chat_session_load_my_channel_rag(app, session_id));
    }
  } else if (!limit) {
    KYV_TRY(auto conn, doc_store::db_conn(app));
    KYV_TRY(auto stmt, conn.prepare(fmt::format("SELECT {} FROM chat_sessions WHERE session_id = ?1 ORDER BY seq ASC",
                                                detail::kMessageColumns)));
    KYV_TRY_VOID(stmt.bind_all(session_id));
    KYV_TRY(messages, detail::collect_message_rows(stmt));
  } else if (*limit < 1) {
    return messages;
  } else {
    KYV_TRY(messages, chat_session_load_recent_internal(app, session_id, *limit));
  }
  for (auto& m : messages) m = strip_chat_message_for_hydrate(std::move(m));
  return messages;
}

}  // namespace kyv::chat_store
