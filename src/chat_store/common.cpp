
#include <fmt/format.h>

#include "chat_store/detail.h"
#include "chat_store/hooks.h"
#include "core/json_util.h"
#include "core/sqlite_util.h"
#include "core/utf8.h"
#include "platform/shell.h"

namespace kyv::chat_store {

namespace {
bool int_flag(const sqlite::Statement& stmt, int index) {
  switch (stmt.column_type(index)) {
    case sqlite::Type::Integer: return stmt.column_int64(index) != 0;
    case sqlite::Type::Float: return stmt.column_double(index) != 0.0;
    default: return false;  // NULL or a text that is no number
  }
}
}  // namespace

Json to_json(const ChatMessage& m) {
  Json j = Json::object();
  j["sessionId"] = m.session_id;
  j["seq"] = m.seq;
  j["role"] = m.role;
  j["content"] = m.content;
  j["sources"] = json_util::value_or_null(m.sources);
  j["meta"] = json_util::value_or_null(m.meta);
  j["createdAt"] = m.created_at;
  return j;
}

Json to_json(const ChatSessionMeta& m) {
  Json j = Json::object();
  j["session_id"] = m.session_id;
  j["title"] = m.title;
  j["title_source"] = m.title_source;
  j["created_at"] = m.created_at;
  j["updated_at"] = m.updated_at;
  j["msg_count"] = m.msg_count;
  j["incognito"] = m.incognito;
  j["archived"] = m.archived;
  return j;
}

Json to_json(const ChatSessionPrefs& p) {
  Json j = Json::object();
  j["session_id"] = p.session_id;
  j["role_id"] = p.role_id;
  j["profile_id"] = p.profile_id;
  j["profile_version"] = p.profile_version;
  j["profile_hash"] = p.profile_hash;
  j["resolved_flags_json"] = p.resolved_flags_json;
  j["updated_at"] = p.updated_at;
  return j;
}

Json to_json(const ChatSessionStagedFile& f) {
  Json j = Json::object();
  j["label"] = f.label;
  j["path"] = f.path;
  j["absolutePath"] = f.absolute_path;
  return j;
}

Json to_json(const ChatSessionArtifact& a) {
  Json j = Json::object();
  j["id"] = a.id;
  j["title"] = a.title;
  j["path"] = a.path;
  j["openPath"] = json_util::value_or_null(a.open_path);
  j["exists"] = a.exists;
  j["kind"] = json_util::value_or_null(a.kind);
  j["mimeType"] = json_util::value_or_null(a.mime_type);
  j["source"] = json_util::value_or_null(a.source);
  j["createdAt"] = json_util::value_or_null(a.created_at);
  j["modifiedAt"] = json_util::value_or_null(a.modified_at);
  return j;
}

std::string normalize_chat_session_title_source(const std::optional<std::string>& source,
                                                std::string_view fallback) {
  if (source) {
    auto s = utf8::trim(*source);
    for (std::string_view word : {"manual", "legacy", "seed", "reflect"})
      if (s == word) return std::string(word);
  }
  return std::string(fallback);
}

std::optional<std::string> message_id_from_meta(const std::optional<std::string>& meta) {
  auto parsed = detail::parse_meta(meta);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find("hostMessageId");
  if (it == parsed->end()) it = parsed->find("messageId");
  if (it == parsed->end() || !it->is_string()) return std::nullopt;
  auto id = utf8::trim(it->get_ref<const std::string&>());
  if (id.empty()) return std::nullopt;
  return std::string(id);
}

std::string local_message_id(std::string_view session_id, int64_t seq) {
  return fmt::format("dms-local:{}:{}", session_id, seq);
}

namespace detail {

Result<ChatSessionMeta> read_meta_row(const sqlite::Statement& stmt) {
  ChatSessionMeta m;
  KYV_TRY(m.session_id, stmt.get_text(0));
  KYV_TRY(m.title, stmt.get_text(1));
  KYV_TRY(m.title_source, stmt.get_text(2));
  KYV_TRY(m.created_at, stmt.get_text(3));
  KYV_TRY(m.updated_at, stmt.get_text(4));
  KYV_TRY(m.msg_count, stmt.get_int64(5));
  m.incognito = int_flag(stmt, 6);
  m.archived = int_flag(stmt, 7);
  return m;
}

Result<ChatMessage> read_message_row(const sqlite::Statement& stmt) {
  ChatMessage m;
  KYV_TRY(m.session_id, stmt.get_text(0));
  KYV_TRY(m.seq, stmt.get_int64(1));
  KYV_TRY(m.role, stmt.get_text(2));
  KYV_TRY(m.content, stmt.get_text(3));
  KYV_TRY(m.sources, stmt.get_optional_text(4));
  KYV_TRY(m.meta, stmt.get_optional_text(5));
  KYV_TRY(m.created_at, stmt.get_text(6));
  return m;
}

Result<std::vector<ChatSessionMeta>> collect_meta_rows(sqlite::Statement& stmt) {
  return sqlite::collect_rows(stmt, read_meta_row);
}

Result<std::vector<ChatMessage>> collect_message_rows(sqlite::Statement& stmt) {
  return sqlite::collect_rows(stmt, read_message_row);
}

std::optional<SortedJson> parse_meta(const std::optional<std::string>& meta) {
  if (!meta) return std::nullopt;
  return json_util::parse_text<SortedJson>(*meta);
}

SortedJson meta_object(const std::optional<std::string>& meta) {
  auto parsed = parse_meta(meta);
  if (!parsed || !parsed->is_object()) return SortedJson::object();
  return std::move(*parsed);
}

bool dms_synced(const std::optional<std::string>& meta) {
  auto parsed = parse_meta(meta);
  if (!parsed || !parsed->is_object()) return false;
  auto it = parsed->find("dmsSynced");
  return it != parsed->end() && it->is_boolean() && it->get<bool>();
}

void report_message(const AppHandle& app, const std::string& session_id, const std::string& message_id,
                    const std::string& role, const std::string& content, const std::string& created_at,
                    const std::optional<std::string>& meta) {
  if (auto hook = hooks().on_message_upsert) hook(app, session_id, message_id, role, content, created_at, meta);
}

void report_header(const AppHandle& app, const std::string& session_id) {
  auto hook = hooks().on_session_meta_upsert;
  if (!hook) return;
  auto header = chat_session_meta_get_internal(app, session_id);
  if (header && *header) hook(app, **header);
}

void emit(const AppHandle& app, const std::string& name, const Json& payload) {
  if (app.shell) app.shell->emit(name, payload);
}

}  // namespace detail

}  // namespace kyv::chat_store
