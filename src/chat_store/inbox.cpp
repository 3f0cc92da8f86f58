// The channel inbox queue: inbound platform messages kept per conversation
// until the channel code takes them.
#include "chat_store/detail.h"
#include "core/utf8.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store {

namespace {

Result<ChannelInboxEvent> read_event(const sqlite::Statement& stmt) {
  ChannelInboxEvent e;
  KYV_TRY(e.id, stmt.get_int64(0));
  KYV_TRY(e.transport_kind, stmt.get_text(1));
  KYV_TRY(e.channel_id, stmt.get_text(2));
  KYV_TRY(e.transport_session_id, stmt.get_text(3));
  KYV_TRY(e.sender_id, stmt.get_text(4));
  KYV_TRY(e.sender_display_name, stmt.get_optional_text(5));
  KYV_TRY(e.raw_message_id, stmt.get_text(6));
  KYV_TRY(e.chat_type, stmt.get_text(7));
  KYV_TRY(e.payload_json, stmt.get_optional_text(8));
  KYV_TRY(e.content_text, stmt.get_text(9));
  KYV_TRY(e.image_urls_json, stmt.get_optional_text(10));
  KYV_TRY(e.state, stmt.get_text(11));
  KYV_TRY(e.created_at, stmt.get_text(12));
  KYV_TRY(e.consumed_at, stmt.get_optional_text(13));
  return e;
}

// Pending rows in arrival order, up to the row limit and the character
// budget (the first row always fits the budget).
Result<std::vector<ChannelInboxEvent>> load_pending(sqlite::Connection& conn, const std::string& session,
                                                    std::optional<uint64_t> limit,
                                                    std::optional<uint64_t> char_budget) {
  KYV_TRY(auto stmt, conn.prepare(
                         "SELECT id, transport_kind, channel_id, transport_session_id, sender_id, "
                         "sender_display_name, raw_message_id, chat_type, payload_json, content_text, "
                         "image_urls_json, state, created_at, consumed_at FROM channel_inbox_events "
                         "WHERE transport_session_id = ?1 AND state = 'pending' ORDER BY created_at ASC, id ASC"));
  KYV_TRY_VOID(stmt.bind_all(session));
  std::vector<ChannelInboxEvent> out;
  uint64_t total = 0;
  while (true) {
    if (limit && out.size() >= *limit) break;
    KYV_TRY(bool row, stmt.step());
    if (!row) break;
    KYV_TRY(auto event, read_event(stmt));
    const uint64_t chars = utf8::char_count(event.content_text);
    const uint64_t next = total > UINT64_MAX - chars ? UINT64_MAX : total + chars;
    if (char_budget && !out.empty() && next > *char_budget) break;
    total = next;
    out.push_back(std::move(event));
  }
  return out;
}

}  // namespace

Result<void> channel_inbox_append_event(const AppHandle& app, ChannelInboxEventInput input) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  std::string arrival;
  if (input.created_at) arrival = std::string(utf8::trim(*input.created_at));
  if (arrival.empty()) arrival = time_format::now_rfc3339();
  KYV_TRY_VOID(conn.execute(
      "INSERT OR IGNORE INTO channel_inbox_events (transport_kind, channel_id, transport_session_id, sender_id, "
      "sender_display_name, raw_message_id, chat_type, payload_json, content_text, image_urls_json, state, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'pending', ?11)",
      input.transport_kind, input.channel_id, input.transport_session_id, input.sender_id,
      input.sender_display_name, input.raw_message_id, input.chat_type, input.payload_json, input.content_text,
      input.image_urls_json, arrival));
  return ok();
}

Result<std::vector<ChannelInboxEvent>> channel_inbox_load_pending(const AppHandle& app,
                                                                  const std::string& transport_session_id,
                                                                  std::optional<uint64_t> limit,
                                                                  std::optional<uint64_t> char_budget) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  return load_pending(conn, transport_session_id, limit, char_budget);
}

Result<std::vector<ChannelInboxEvent>> channel_inbox_take_pending(const AppHandle& app,
                                                                  const std::string& transport_session_id,
                                                                  std::optional<uint64_t> limit,
                                                                  std::optional<uint64_t> char_budget) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  // Load and delete under one write lock: a second taker waits and then sees
  // only what is still pending; a failed delete rolls everything back.
  KYV_TRY(auto tx, sqlite::Transaction::begin(conn, sqlite::TxMode::Immediate));
  KYV_TRY(auto events, load_pending(conn, transport_session_id, limit, char_budget));
  if (events.empty()) return events;
  {
    KYV_TRY(auto del, conn.prepare("DELETE FROM channel_inbox_events WHERE id = ?1 AND state = 'pending'"));
    for (const auto& e : events) {
      KYV_TRY_VOID(del.reset());
      KYV_TRY_VOID(del.bind_all(e.id));
      KYV_TRY_VOID(del.run());
    }
  }
  KYV_TRY_VOID(tx.commit());
  return events;
}

Result<uint64_t> channel_inbox_pending_count(const AppHandle& app, const std::string& transport_session_id) {
  KYV_TRY(auto conn, doc_store::db_conn(app));
  KYV_TRY(auto count, conn.query_int64(
                          "SELECT COUNT(*) FROM channel_inbox_events WHERE transport_session_id = ?1 AND "
                          "state = 'pending'",
                          transport_session_id));
  return static_cast<uint64_t>(count.value_or(0));
}

}  // namespace kyv::chat_store
