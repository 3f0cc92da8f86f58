#include <limits>

#include "ai_config/embeddings.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "core/utf8.h"
#include "md_embed_chunk/md_embed_chunk.h"
#include "vector_store/file_indexer.h"
#include "core/keyed_lock.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {

namespace {

KeyedLocks& session_locks() {
  static KeyedLocks locks;
  return locks;
}

std::string trimmed_string(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(utf8::trim(it->get_ref<const std::string&>()));
}

std::string trimmed_at(const Json& meta, const char* pointer) {
  const Json::json_pointer ptr(pointer);
  if (!meta.contains(ptr)) return {};
  const Json& v = meta.at(ptr);
  return v.is_string() ? std::string(utf8::trim(v.get_ref<const std::string&>())) : std::string();
}

}  // namespace

std::string chat_message_embed_body(const chat_store::ChatMessage& message) {
  auto content = utf8::trim(message.content);
  if (!content.empty()) return std::string(content);
  if (message.role != "assistant" || !message.meta) return {};
  auto parsed = parse_json_unmarked(*message.meta);
  if (!parsed) return {};
  const Json& meta = *parsed;
  if (meta.is_object() && meta.contains("deliveryCard")) {
    const Json& card = meta["deliveryCard"];
    std::string title = card.is_object() ? trimmed_string(card, "title") : std::string();
    std::string body = card.is_object() ? trimmed_string(card, "body") : std::string();
    if (!title.empty() && !body.empty()) return fmt::format("{}\n\n{}", title, body);
    if (!title.empty()) return title;
    if (!body.empty()) return body;
    if (card.is_object() && card.contains("raw")) {
      const Json& raw = card["raw"];
      if (raw.is_null()) return {};
      try {
        return raw.dump();
      } catch (...) {
        return "（结构化卡片）";
      }
    }
  }
  if (std::string voice = trimmed_at(meta, "/deliveryVoice/text"); !voice.empty()) return voice;
  if (std::string name = trimmed_at(meta, "/deliveryAttachment/displayName"); !name.empty())
    return fmt::format("附件: {}", name);
  return {};
}

std::string format_chat_for_embed(const std::vector<chat_store::ChatMessage>& messages) {
  std::vector<std::string> lines;  // newest first
  size_t bytes = 0;
  for (auto it = messages.rbegin(); it != messages.rend() && lines.size() < kChatEmbedMaxMessages; ++it) {
    std::string line = fmt::format("{}: {}\n", it->role == "user" ? "用户" : "助手", chat_message_embed_body(*it));
    if (bytes + line.size() > kChatEmbedMaxBytes) break;
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  std::string out;
  out.reserve(bytes);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
  return out;
}

Result<void> rag_index_chat_session(const AppHandle& app, const std::string& session_id) {
  KeyedLocks::Guard guard(session_locks(), session_id);
  KYV_TRY(bool incognito, chat_store::chat_session_is_incognito(app, session_id));
  if (incognito) return ok();
  KYV_TRY(auto messages, chat_store::chat_session_load_for_host(app, session_id, std::nullopt));
  if (messages.empty()) return ok();
  std::string text = format_chat_for_embed(messages);
  if (utf8::trim(text).empty()) return ok();
  auto chunks = md_embed_chunk::chunk_markdown_for_embed(text, kChunkMaxChars, kChunkOverlapChars);
  if (chunks.empty()) return ok();
  KYV_TRY(auto vectors, ai_config::embed(app, chunks));
  KYV_TRY(auto conn, doc_store::db_conn(app));
  // Checked before the table is touched; delete and inserts are one
  // transaction, so a failure keeps the session's previous rows.
  return index::replace_rows_without_offsets(conn, kChatSourceId, session_id, chunks, vectors);
}

Json to_json(const ChatReindexSummary& s) {
  Json j = Json::object();
  j["totalSessions"] = s.total_sessions;
  j["successSessions"] = s.success_sessions;
  j["failedSessions"] = s.failed_sessions;
  return j;
}

Result<ChatReindexSummary> rag_reindex_all_chat_vectors(const AppHandle& app) {
  KYV_TRY(auto sessions, chat_store::chat_session_list_by_time_internal(app, std::nullopt, std::nullopt,
                                                                        std::numeric_limits<int64_t>::max()));
  ChatReindexSummary summary;
  summary.total_sessions = static_cast<uint32_t>(sessions.size());
  log::raw(fmt::format("[rag_reindex_all_chat_vectors] begin total_sessions={}", sessions.size()));
  const auto pass = storage::begin_chunk_write_pass(app);
  for (const auto& s : sessions) {
    if (auto r = rag_index_chat_session(app, s.session_id); r) {
      ++summary.success_sessions;
    } else {
      ++summary.failed_sessions;
      log::raw(fmt::format("[rag_reindex_all_chat_vectors] session={} failed err={}", s.session_id, r.error()));
    }
  }
  if (pass) storage::end_chunk_write_pass(app, *pass);
  log::raw(fmt::format("[rag_reindex_all_chat_vectors] done total={} success={} failed={}", summary.total_sessions,
                       summary.success_sessions, summary.failed_sessions));
  return summary;
}

}  // namespace kyv::vector_store
