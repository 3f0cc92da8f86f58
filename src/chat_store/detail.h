// Private helpers shared by the chat store's source files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat_store/chat_store.h"
#include "core/json.h"
#include "core/os_error.h"
#include "core/sqlite.h"
#include "core/sqlite_util.h"
#include "doc_store/app_db.h"
#include "doc_store/schema.h"

namespace kyv::chat_store::detail {

inline constexpr const char* kMessageNotFoundForUpdate = "未找到要更新的聊天消息";
inline constexpr const char* kBlankSessionId = "session_id 不能为空";
inline constexpr const char* kSessionIdEmpty = "session_id 为空";

inline constexpr const char* kMetaColumns =
    "session_id, title, title_source, created_at, updated_at, msg_count, incognito, archived";
inline constexpr const char* kMessageColumns = "session_id, seq, role, content, sources, meta, created_at";

// Reads the eight header columns (starting at column 0).
Result<ChatSessionMeta> read_meta_row(const sqlite::Statement& stmt);
// Reads the seven message columns (starting at column 0).
Result<ChatMessage> read_message_row(const sqlite::Statement& stmt);

// Runs a query of headers to its end.
Result<std::vector<ChatSessionMeta>> collect_meta_rows(sqlite::Statement& stmt);
Result<std::vector<ChatMessage>> collect_message_rows(sqlite::Statement& stmt);

// The meta parsed as JSON (sorted keys), or none when absent, blank or not JSON.
std::optional<SortedJson> parse_meta(const std::optional<std::string>& meta);
// The meta as an object: absent, unparsable or non-object meta gives {}.
SortedJson meta_object(const std::optional<std::string>& meta);
// True when the meta's "dmsSynced" member is the boolean true.
bool dms_synced(const std::optional<std::string>& meta);

// Device-sync reports through the hooks; never fail.
void report_message(const AppHandle& app, const std::string& session_id, const std::string& message_id,
                    const std::string& role, const std::string& content, const std::string& created_at,
                    const std::optional<std::string>& meta);
// Reads the header back (id as given) and reports it when present.
void report_header(const AppHandle& app, const std::string& session_id);

// The (rel_path, created_at) rows of chat_session_aigc_writes that `sql`
// selects with `arg` bound to ?1. Best effort, for the lists built from them:
// a failure gives no rows, an unreadable row is skipped.
template <class Arg>
std::vector<std::pair<std::string, std::string>> aigc_write_rows(const AppHandle& app, const char* sql,
                                                                 const Arg& arg) {
  std::vector<std::pair<std::string, std::string>> out;
  auto conn = doc_store::db_conn(app);
  if (!conn || !doc_store::ensure_chat_session_aigc_writes_table(*conn)) return out;
  auto stmt = conn->prepare(sql);
  if (!stmt || !stmt->bind_all(arg)) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto rel = stmt->get_text(0);
    auto at = stmt->get_text(1);
    if (rel && at) out.emplace_back(std::move(*rel), std::move(*at));
  }
  return out;
}

// Emits an event to every window when a shell is present.
void emit(const AppHandle& app, const std::string& name, const Json& payload);

// "{strerror} (os error {n})", the way file operations report failures.
using ::kyv::os_error_text;

}  // namespace kyv::chat_store::detail
