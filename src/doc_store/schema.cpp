#include "doc_store/schema.h"

#include <charconv>
#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "core/json_util.h"
#include "core/utf8.h"
#include "core/json.h"
#include "core/log.h"
#include "core/sqlite_util.h"
#include "doc_store/channel_message_meta.h"
#include "doc_store/owned_schemas.h"
#include "doc_store/text_util.h"
#include "shell_common/time_format.h"

namespace kyv::doc_store {

namespace {

// Tables that are in the base script and are also created by their own
// migration or ensure step, for files made before they existed.
constexpr const char* kChannelInboxTables = R"SQL(
CREATE TABLE IF NOT EXISTS channel_inbox_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  transport_kind TEXT NOT NULL,
  channel_id TEXT NOT NULL,
  transport_session_id TEXT NOT NULL,
  sender_id TEXT NOT NULL,
  sender_display_name TEXT,
  raw_message_id TEXT NOT NULL,
  chat_type TEXT NOT NULL,
  payload_json TEXT,
  content_text TEXT NOT NULL DEFAULT '',
  image_urls_json TEXT,
  state TEXT NOT NULL DEFAULT 'pending',
  created_at TEXT NOT NULL,
  consumed_at TEXT
);
CREATE UNIQUE INDEX IF NOT EXISTS idx_channel_inbox_raw_message ON channel_inbox_events(transport_kind, channel_id, raw_message_id);
CREATE INDEX IF NOT EXISTS idx_channel_inbox_pending ON channel_inbox_events(transport_session_id, state, created_at);
CREATE TABLE IF NOT EXISTS channel_chat_read_state (
  transport_kind TEXT NOT NULL,
  channel_id TEXT NOT NULL,
  transport_session_id TEXT NOT NULL,
  last_read_at TEXT NOT NULL,
  last_opened_at TEXT,
  PRIMARY KEY (transport_kind, channel_id, transport_session_id)
);
)SQL";

constexpr const char* kAigcWritesTable = R"SQL(
CREATE TABLE IF NOT EXISTS chat_session_aigc_writes (
  session_id TEXT NOT NULL,
  rel_path TEXT NOT NULL,
  created_at TEXT NOT NULL,
  PRIMARY KEY (session_id, rel_path)
);
CREATE INDEX IF NOT EXISTS idx_chat_session_aigc_writes_session ON chat_session_aigc_writes(session_id, created_at DESC);
)SQL";

constexpr const char* kBaseTables = R"SQL(
CREATE TABLE IF NOT EXISTS library (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS documents (path TEXT PRIMARY KEY, title TEXT, updated_at INTEGER);
CREATE TABLE IF NOT EXISTS index_files (path TEXT PRIMARY KEY, mtime INTEGER, indexed_at INTEGER);
CREATE TABLE IF NOT EXISTS library_recent_files (
  base_path TEXT NOT NULL,
  rel_path TEXT NOT NULL,
  name TEXT NOT NULL,
  mtime_ms INTEGER NOT NULL,
  PRIMARY KEY (base_path, rel_path)
);
CREATE INDEX IF NOT EXISTS idx_library_recent_files_base_mtime ON library_recent_files(base_path, mtime_ms DESC);
CREATE TABLE IF NOT EXISTS ai_config (key TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS chunks (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  source_id TEXT NOT NULL DEFAULT '',
  path TEXT,
  text TEXT,
  embedding BLOB
);
CREATE TABLE IF NOT EXISTS doc_identities (
  id TEXT PRIMARY KEY,
  source_id TEXT NOT NULL,
  original_path TEXT NOT NULL,
  latest_path TEXT NOT NULL,
  created_at INTEGER,
  updated_at INTEGER
);
CREATE TABLE IF NOT EXISTS doc_card_sources (path TEXT PRIMARY KEY, source_id TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_doc_card_sources_source_id ON doc_card_sources(source_id);
CREATE TABLE IF NOT EXISTS chat_sessions (
  session_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  role TEXT NOT NULL,
  content TEXT NOT NULL,
  sources TEXT,
  meta TEXT,
  transport_kind TEXT,
  channel_id TEXT,
  transport_session_id TEXT,
  chat_type TEXT,
  sender_id TEXT,
  sender_display_name TEXT,
  created_at TEXT NOT NULL,
  PRIMARY KEY (session_id, seq)
);
CREATE TABLE IF NOT EXISTS chat_session_meta (
  session_id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  title_source TEXT NOT NULL DEFAULT 'legacy',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  msg_count INTEGER NOT NULL DEFAULT 0,
  archived INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_chat_sessions_session_id ON chat_sessions(session_id);
CREATE INDEX IF NOT EXISTS idx_chat_session_meta_updated ON chat_session_meta(updated_at DESC);
)SQL";

}  // namespace

const char* base_schema_script() {
  static const std::string script = std::string(kBaseTables) + kChannelInboxTables + kAigcWritesTable;
  return script.c_str();
}

bool sqlite_table_exists(sqlite::Connection& conn, const std::string& table) {
  auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1");
  if (!stmt || !stmt->bind_all(table)) return false;
  auto row = stmt->step();
  return row && *row;
}

namespace {

Result<void> add_column_if_missing(sqlite::Connection& conn, const char* table, const char* column,
                                   const char* alter_sql) {
  KYV_TRY(bool present, sqlite::has_column(conn, table, column));
  if (present) return ok();
  return conn.exec(alter_sql);
}

Result<void> with_conn(const AppHandle& app,
                       const std::function<Result<void>(sqlite::Connection&)>& body) {
  KYV_TRY(auto conn, db_conn(app));
  return body(conn);
}

// Start-up runs the migrations inside its one transaction, where that
// transaction already makes the batch atomic (SQLite refuses a nested BEGIN);
// run alone, the batch gets its own.
Result<std::optional<sqlite::Transaction>> begin_unless_inside(sqlite::Connection& c,
                                                               sqlite::TxMode mode = sqlite::TxMode::Deferred) {
  if (c.in_transaction()) return std::optional<sqlite::Transaction>();
  KYV_TRY(auto tx, sqlite::Transaction::begin(c, mode));
  return std::optional<sqlite::Transaction>(std::move(tx));
}

Result<void> commit_if_own(std::optional<sqlite::Transaction>& tx) {
  return tx ? tx->commit() : ok();
}

Result<void> exec_batch(const AppHandle& app, const char* sql) {
  return with_conn(app, [sql](sqlite::Connection& c) { return c.exec(sql); });
}

}  // namespace

Result<void> ensure_channel_chat_read_last_opened_column(sqlite::Connection& conn) {
  KYV_TRY(bool present, sqlite::has_column(conn, "channel_chat_read_state", "last_opened_at"));
  if (present) return ok();
  auto r = conn.exec("ALTER TABLE channel_chat_read_state ADD COLUMN last_opened_at TEXT");
  if (!r && r.error().find("duplicate column name") != std::string::npos) return ok();
  return r;
}

Result<void> ensure_chat_session_aigc_writes_table(sqlite::Connection& conn) {
  return conn.exec(kAigcWritesTable);
}

// ---- chunks -----------------------------------------------------------------

Result<void> migrate_chunks_add_source_id(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) -> Result<void> {
    KYV_TRY(bool present, sqlite::has_column(c, "chunks", "source_id"));
    if (present) return ok();
    return c.exec("ALTER TABLE chunks ADD COLUMN source_id TEXT NOT NULL DEFAULT ''");
  });
}

Result<void> migrate_chunks_start_char_offset(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) {
    return add_column_if_missing(c, "chunks", "start_char_offset",
                                 "ALTER TABLE chunks ADD COLUMN start_char_offset INTEGER");
  });
}

Result<void> migrate_chunks_lookup_indexes(const AppHandle& app) {
  return exec_batch(app, chunks_path_index_statement());
}

Result<void> migrate_web_fetch_cache(const AppHandle& app) {
  return exec_batch(app, R"SQL(
CREATE TABLE IF NOT EXISTS web_fetch_cache (
  url_hash TEXT PRIMARY KEY,
  url TEXT NOT NULL,
  title TEXT NOT NULL,
  markdown TEXT NOT NULL,
  images_json TEXT NOT NULL DEFAULT '[]',
  source TEXT NOT NULL,
  fetched_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_web_fetch_cache_fetched_at ON web_fetch_cache(fetched_at);
)SQL");
}

Result<void> migrate_tasks(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) { return tasks::ensure_task_schema(c); });
}

Result<void> migrate_principal_directory(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) { return principal_directory::ensure_principal_schema(c); });
}

const char* chunks_vec_log_script() {
  return R"SQL(
CREATE TABLE IF NOT EXISTS chunks_vec_log (seq INTEGER PRIMARY KEY AUTOINCREMENT, chunk_id INTEGER NOT NULL);
CREATE TRIGGER IF NOT EXISTS chunks_vec_log_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_vec_log (chunk_id) VALUES (new.id);
END;
CREATE TRIGGER IF NOT EXISTS chunks_vec_log_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_vec_log (chunk_id) VALUES (old.id);
END;
CREATE TRIGGER IF NOT EXISTS chunks_vec_log_au AFTER UPDATE ON chunks BEGIN
  INSERT INTO chunks_vec_log (chunk_id) VALUES (old.id);
  INSERT INTO chunks_vec_log (chunk_id) SELECT new.id WHERE new.id IS NOT old.id;
END;
)SQL";
}

const char* chunks_fts_script() {
  return R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(text, content='chunks', content_rowid='id', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS chunks_fts_ai AFTER INSERT ON chunks BEGIN
  INSERT INTO chunks_fts(rowid, text) VALUES (new.id, new.text);
END;
CREATE TRIGGER IF NOT EXISTS chunks_fts_ad AFTER DELETE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
END;
CREATE TRIGGER IF NOT EXISTS chunks_fts_au AFTER UPDATE ON chunks BEGIN
  INSERT INTO chunks_fts(chunks_fts, rowid, text) VALUES ('delete', old.id, old.text);
  INSERT INTO chunks_fts(rowid, text) VALUES (new.id, new.text);
END;
)SQL";
}

const char* chunks_path_index_statement() {
  return "CREATE INDEX IF NOT EXISTS idx_chunks_source_path ON chunks(source_id, path);";
}

Result<void> migrate_chunks_fts5(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) -> Result<void> {
    auto created = c.exec(chunks_fts_script());
    if (!created) return fail(fmt::format("create chunks_fts5 failed: {}", created.error()));
    // The full-text table reads its rows from `chunks` (external content), so
    // counting it would count chunks; the size table counts what is indexed.
    auto fts_rows = c.query_int64("SELECT COUNT(*) FROM chunks_fts_docsize");
    auto rows = c.query_int64("SELECT COUNT(*) FROM chunks");
    int64_t n_fts = fts_rows ? fts_rows->value_or(0) : 0;
    int64_t n = rows ? rows->value_or(0) : 0;
    if (n > 0 && n_fts == 0) {
      auto rebuilt = c.exec("INSERT INTO chunks_fts(chunks_fts) VALUES('rebuild')");
      if (!rebuilt) return fail(fmt::format("rebuild chunks_fts failed: {}", rebuilt.error()));
    }
    return ok();
  });
}

// ---- timestamps -------------------------------------------------------------

std::optional<std::string> rfc3339_from_millis(int64_t millis) {
  // Years 0..9999 only.
  constexpr int64_t kMin = -62167219200000LL;  // 0000-01-01T00:00:00Z
  constexpr int64_t kMax = 253402300799999LL;  // 9999-12-31T23:59:59.999Z
  if (millis < kMin || millis > kMax) return std::nullopt;
  auto tp = time_format::SystemTime(std::chrono::milliseconds(millis));
  return time_format::format_rfc3339(tp);
}

namespace {

struct RewriteCandidate {
  int64_t rowid;
  std::string value;
};

// Reads the candidates of one (table, column) pair; nothing on a query error.
std::vector<RewriteCandidate> read_candidates(sqlite::Connection& c, const std::string& sql) {
  std::vector<RewriteCandidate> out;
  auto stmt = c.prepare(sql);
  if (!stmt) return out;
  while (true) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto rowid = stmt->get_int64(0);
    auto value = stmt->get_text(1);
    if (!rowid || !value) continue;
    out.push_back({*rowid, std::move(*value)});
  }
  return out;
}

int rewrite_pair(sqlite::Connection& c, const char* table, const char* column, const std::string& select,
                 const std::function<std::optional<std::string>(const std::string&)>& convert) {
  if (!sqlite_table_exists(c, table)) return 0;
  int count = 0;
  for (const auto& cand : read_candidates(c, select)) {
    auto text = convert(cand.value);
    if (!text) continue;
    auto r = c.execute(fmt::format("UPDATE {} SET {} = ?1 WHERE rowid = ?2", table, column), *text, cand.rowid);
    if (r) ++count;
  }
  return count;
}

}  // namespace

Result<void> migrate_timestamps_to_rfc3339(const AppHandle& app) {
  KYV_TRY(auto c, db_conn(app));
  static const std::pair<const char*, const char*> kPairs[] = {
      {"chat_session_meta", "created_at"}, {"chat_session_meta", "updated_at"},
      {"chat_sessions", "created_at"},     {"chat_session_aigc_writes", "created_at"},
      {"chat_session_prefs", "updated_at"}, {"prompt_assembly_trace", "created_at"},
      {"tasks", "created_at"},             {"tasks", "updated_at"},
      {"tasks", "closed_at"},              {"task_session_links", "created_at"},
  };
  int total = 0;
  for (auto [table, column] : kPairs) {
    auto select = fmt::format("SELECT rowid, {0} FROM {1} WHERE {0} LIKE '% %'", column, table);
    total += rewrite_pair(c, table, column, select, [](const std::string& v) -> std::optional<std::string> {
      auto ms = time_format::parse_timestamp_to_millis(v);
      if (!ms) return std::nullopt;
      return rfc3339_from_millis(*ms);
    });
  }
  if (total > 0) log::raw(fmt::format("[migrate] timestamps→rfc3339: rewrote {} legacy values", total));
  return ok();
}

Result<void> migrate_host_epoch_seconds_timestamps(const AppHandle& app) {
  KYV_TRY(auto c, db_conn(app));
  static const std::pair<const char*, const char*> kPairs[] = {
      {"chat_session_meta", "created_at"}, {"chat_session_meta", "updated_at"}, {"chat_sessions", "created_at"}};
  int total = 0;
  for (auto [table, column] : kPairs) {
    auto select = fmt::format(
        "SELECT rowid, {0} FROM {1}\nWHERE typeof({0}) = 'text'\nAND length({0}) = 10\n"
        "AND {0} GLOB '[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]'",
        column, table);
    total += rewrite_pair(c, table, column, select, [](const std::string& v) -> std::optional<std::string> {
      int64_t secs = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), secs);
      if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
      int64_t ms = secs > INT64_MAX / 1000 ? INT64_MAX : secs * 1000;
      return rfc3339_from_millis(ms);
    });
  }
  if (total > 0) log::raw(fmt::format("[migrate] host epoch-seconds→rfc3339: rewrote {} values", total));
  return ok();
}

// ---- chat store -------------------------------------------------------------

Result<void> migrate_prompt_trace_and_session_prefs(const AppHandle& app) {
  return exec_batch(app, R"SQL(
CREATE TABLE IF NOT EXISTS prompt_assembly_trace (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  session_id TEXT NOT NULL DEFAULT '',
  guardrail_version TEXT NOT NULL DEFAULT '1',
  guardrail_hash TEXT NOT NULL DEFAULT '',
  profile_id TEXT NOT NULL DEFAULT '',
  profile_version TEXT NOT NULL DEFAULT '',
  profile_hash TEXT NOT NULL DEFAULT '',
  enabled_skill_ids TEXT NOT NULL DEFAULT '[]',
  enabled_skill_hashes TEXT NOT NULL DEFAULT '[]',
  final_prompt_hash TEXT NOT NULL DEFAULT '',
  preview TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT ''
);
CREATE TABLE IF NOT EXISTS chat_session_prefs (
  session_id TEXT PRIMARY KEY,
  profile_id TEXT NOT NULL DEFAULT '',
  profile_version TEXT NOT NULL DEFAULT '',
  profile_hash TEXT NOT NULL DEFAULT '',
  resolved_flags_json TEXT NOT NULL DEFAULT '{}',
  updated_at TEXT NOT NULL DEFAULT ''
);
)SQL");
}

Result<void> migrate_chat_session_prefs_role_id(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) {
    return add_column_if_missing(c, "chat_session_prefs", "role_id",
                                 "ALTER TABLE chat_session_prefs ADD COLUMN role_id TEXT NOT NULL DEFAULT 'assistant'");
  });
}

Result<void> migrate_channel_inbox_events(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) -> Result<void> {
    KYV_TRY_VOID(c.exec(kChannelInboxTables));
    return ensure_channel_chat_read_last_opened_column(c);
  });
}

Result<void> migrate_channel_chat_avatar_cache(const AppHandle& app) {
  return exec_batch(app, R"SQL(
CREATE TABLE IF NOT EXISTS channel_chat_avatar_cache (
  transport_kind TEXT NOT NULL,
  channel_id TEXT NOT NULL,
  transport_session_id TEXT NOT NULL,
  avatar_url TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (transport_kind, channel_id, transport_session_id)
);
)SQL");
}

Result<void> migrate_channel_chat_title_cache(const AppHandle& app) {
  return exec_batch(app, R"SQL(
CREATE TABLE IF NOT EXISTS channel_chat_title_cache (
  transport_kind TEXT NOT NULL,
  channel_id TEXT NOT NULL,
  transport_session_id TEXT NOT NULL,
  title TEXT NOT NULL,
  updated_at_ms INTEGER NOT NULL,
  PRIMARY KEY (transport_kind, channel_id, transport_session_id)
);
)SQL");
}

Result<void> migrate_channel_chat_read_last_opened(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) { return ensure_channel_chat_read_last_opened_column(c); });
}

std::array<std::optional<std::string>, 6> chat_session_channel_columns_from_meta(
    const std::optional<std::string>& meta) {
  std::array<std::optional<std::string>, 6> out;
  if (!meta) return out;
  auto parsed = json_util::parse_object_text(*meta);
  if (!parsed) return out;
  static const char* kKeys[6] = {"transportKind", "channelId", "transportSessionId",
                                 "chatType",      "senderId",  "senderDisplayName"};
  for (size_t i = 0; i < 6; ++i) out[i] = json_util::trimmed_text_member(*parsed, kKeys[i]);
  return out;
}

namespace {
struct MetaRow {
  std::string session_id;
  int64_t seq;
  std::string meta;
};

Result<std::vector<MetaRow>> read_meta_rows(sqlite::Connection& c, const char* sql) {
  KYV_TRY(auto stmt, c.prepare(sql));
  return sqlite::collect_rows(stmt, [](const sqlite::Statement& row) -> Result<MetaRow> {
    KYV_TRY(auto sid, row.get_text(0));
    KYV_TRY(auto seq, row.get_int64(1));
    return MetaRow{std::move(sid), seq, row.column_text(2)};
  });
}
}  // namespace

Result<void> migrate_chat_sessions_channel_columns(const AppHandle& app) {
  KYV_TRY(auto c, db_conn(app));
  static const char* kColumns[] = {"transport_kind", "channel_id", "transport_session_id",
                                   "chat_type",      "sender_id",  "sender_display_name"};
  for (const char* col : kColumns) {
    KYV_TRY(bool present, sqlite::has_column(c, "chat_sessions", col));
    if (!present) KYV_TRY_VOID(c.exec(fmt::format("ALTER TABLE chat_sessions ADD COLUMN {} {}", col, "TEXT")));
  }
  KYV_TRY_VOID(c.exec(R"SQL(
CREATE INDEX IF NOT EXISTS idx_chat_sessions_channel_triplet ON chat_sessions(transport_kind, channel_id, transport_session_id, created_at DESC, seq DESC);
CREATE INDEX IF NOT EXISTS idx_chat_sessions_channel_sender ON chat_sessions(transport_kind, channel_id, transport_session_id, sender_id, created_at DESC);
)SQL"));
  // Added for the current task card of a prompt (memory module): the lookups
  // of a channel session's tagged messages by transport session, and of a
  // task's messages by the task id held in meta, run on every turn. The
  // second index is on exactly the expression and the terms those queries
  // use, so the planner matches it without changing the queries.
  KYV_TRY_VOID(c.exec(R"SQL(
CREATE INDEX IF NOT EXISTS idx_chat_sessions_transport_session ON chat_sessions(transport_session_id);
CREATE INDEX IF NOT EXISTS idx_chat_sessions_meta_task_id ON chat_sessions(COALESCE(NULLIF(json_extract(meta, '$.taskId'), ''), NULLIF(json_extract(meta, '$.task_id'), ''))) WHERE meta IS NOT NULL AND json_valid(meta);
)SQL"));
  KYV_TRY(auto rows, read_meta_rows(c, "SELECT session_id, seq, meta FROM chat_sessions WHERE meta IS NOT NULL AND "
                                       "(transport_kind IS NULL OR channel_id IS NULL OR transport_session_id IS NULL)"));
  KYV_TRY(auto tx, begin_unless_inside(c));
  int count = 0;
  for (const auto& row : rows) {
    auto cols = chat_session_channel_columns_from_meta(row.meta);
    if (!cols[0] && !cols[1] && !cols[2]) continue;
    // Only a row that gains a value is touched: one whose meta cannot fill
    // its empty columns is found again on every start and must not be
    // rewritten each time.
    KYV_TRY(auto changed, c.execute(
        "UPDATE chat_sessions SET transport_kind = COALESCE(transport_kind, ?1), channel_id = COALESCE(channel_id, ?2), "
        "transport_session_id = COALESCE(transport_session_id, ?3), chat_type = COALESCE(chat_type, ?4), "
        "sender_id = COALESCE(sender_id, ?5), sender_display_name = COALESCE(sender_display_name, ?6) "
        "WHERE session_id = ?7 AND seq = ?8 AND ((transport_kind IS NULL AND ?1 IS NOT NULL) OR "
        "(channel_id IS NULL AND ?2 IS NOT NULL) OR (transport_session_id IS NULL AND ?3 IS NOT NULL) OR "
        "(chat_type IS NULL AND ?4 IS NOT NULL) OR (sender_id IS NULL AND ?5 IS NOT NULL) OR "
        "(sender_display_name IS NULL AND ?6 IS NOT NULL))",
        cols[0], cols[1], cols[2], cols[3], cols[4], cols[5], row.session_id, row.seq));
    count += static_cast<int>(changed);
  }
  KYV_TRY_VOID(commit_if_own(tx));
  if (count > 0) log::linef("doc_store", "backfilled channel columns for {} chat session messages", count);
  return ok();
}

Result<void> migrate_chat_sessions_raw_message_id(const AppHandle& app) {
  KYV_TRY(auto c, db_conn(app));
  KYV_TRY_VOID(add_column_if_missing(c, "chat_sessions", "raw_message_id",
                                     "ALTER TABLE chat_sessions ADD COLUMN raw_message_id TEXT"));
  KYV_TRY(auto rows, read_meta_rows(c, "SELECT session_id, seq, meta FROM chat_sessions WHERE meta IS NOT NULL AND "
                                       "(raw_message_id IS NULL OR TRIM(raw_message_id) = '')"));
  int64_t backfilled = 0;
  {
    KYV_TRY(auto tx, begin_unless_inside(c));
    for (const auto& row : rows) {
      auto raw = channel_message_page::raw_message_id_from_meta(row.meta);
      if (raw.empty()) continue;
      KYV_TRY_VOID(c.execute("UPDATE chat_sessions SET raw_message_id = ?1 WHERE session_id = ?2 AND seq = ?3", raw,
                             row.session_id, row.seq));
      ++backfilled;
    }
    KYV_TRY_VOID(commit_if_own(tx));
  }
  // Rows whose channel or conversation is unknown are never pruned: NULLs
  // would otherwise group distinct chats together.
  static constexpr const char* kDuplicateRows = R"SQL(
FROM chat_sessions
WHERE transport_kind IS NOT NULL AND TRIM(transport_kind) != ''
  AND raw_message_id IS NOT NULL AND TRIM(raw_message_id) != ''
  AND channel_id IS NOT NULL AND transport_session_id IS NOT NULL
  AND rowid NOT IN (
    SELECT MAX(rowid) FROM chat_sessions
    WHERE transport_kind IS NOT NULL AND TRIM(transport_kind) != ''
      AND raw_message_id IS NOT NULL AND TRIM(raw_message_id) != ''
      AND channel_id IS NOT NULL AND transport_session_id IS NOT NULL
    GROUP BY transport_kind, channel_id, transport_session_id, role, raw_message_id
  )
)SQL";
  // Each session that loses rows is named in the log, so a prune that
  // removes messages can be traced back to the conversations it touched.
  int64_t pruned = 0;
  {
    KYV_TRY(auto tx, begin_unless_inside(c, sqlite::TxMode::Immediate));
    KYV_TRY(auto per_session,
            c.prepare(fmt::format("SELECT session_id, COUNT(*) {} GROUP BY session_id ORDER BY session_id",
                                  kDuplicateRows)));
    while (true) {
      KYV_TRY(bool row, per_session.step());
      if (!row) break;
      log::linef("doc_store", "chat_sessions pruned {} duplicate channel rows of session {}",
                 per_session.column_int64(1), per_session.column_text(0));
    }
    per_session = sqlite::Statement();
    KYV_TRY(pruned, c.execute(fmt::format("DELETE {}", kDuplicateRows)));
    KYV_TRY_VOID(commit_if_own(tx));
  }
  KYV_TRY_VOID(c.exec(
      "CREATE INDEX IF NOT EXISTS idx_chat_sessions_channel_raw_mid ON chat_sessions(transport_kind, channel_id, "
      "transport_session_id, role, raw_message_id) WHERE raw_message_id IS NOT NULL AND TRIM(raw_message_id) != ''"));
  if (backfilled > 0 || pruned > 0)
    log::linef("doc_store", "chat_sessions raw_message_id backfilled={} pruned_dupes={}", backfilled, pruned);
  return ok();
}

Result<void> migrate_chat_session_meta_incognito(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) {
    return add_column_if_missing(c, "chat_session_meta", "incognito",
                                 "ALTER TABLE chat_session_meta ADD COLUMN incognito INTEGER NOT NULL DEFAULT 0");
  });
}

Result<void> migrate_chat_session_meta_title_source(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) {
    return add_column_if_missing(c, "chat_session_meta", "title_source",
                                 "ALTER TABLE chat_session_meta ADD COLUMN title_source TEXT NOT NULL DEFAULT 'legacy'");
  });
}

Result<void> migrate_chat_session_meta_archived(const AppHandle& app) {
  return with_conn(app, [](sqlite::Connection& c) {
    return add_column_if_missing(c, "chat_session_meta", "archived",
                                 "ALTER TABLE chat_session_meta ADD COLUMN archived INTEGER NOT NULL DEFAULT 0");
  });
}

}  // namespace kyv::doc_store

// ---- tables of later subsystems ---------------------------------------------

namespace kyv::tasks {

Result<void> ensure_task_schema(sqlite::Connection& conn) {
  KYV_TRY_VOID(conn.exec(R"SQL(
CREATE TABLE IF NOT EXISTS tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL DEFAULT '',
  goal TEXT NOT NULL DEFAULT '',
  acceptance TEXT NOT NULL DEFAULT '',
  status TEXT NOT NULL DEFAULT 'active',
  parent_session_id TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  closed_at TEXT
);
CREATE TABLE IF NOT EXISTS task_session_links (
  task_id TEXT NOT NULL,
  session_id TEXT NOT NULL,
  role TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  PRIMARY KEY (task_id, session_id)
);
CREATE TABLE IF NOT EXISTS task_prerequisites (
  task_id TEXT NOT NULL,
  prerequisite_task_id TEXT NOT NULL,
  PRIMARY KEY (task_id, prerequisite_task_id)
);
CREATE TABLE IF NOT EXISTS transport_task_tracking (
  session_id TEXT PRIMARY KEY,
  active_tracking_task_id TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_tasks_status_updated ON tasks(status, updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_task_session_links_session ON task_session_links(session_id, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_task_session_links_task ON task_session_links(task_id, role, created_at DESC);
CREATE INDEX IF NOT EXISTS idx_task_prerequisites_prereq ON task_prerequisites(prerequisite_task_id, task_id);
CREATE INDEX IF NOT EXISTS idx_transport_task_tracking_task ON transport_task_tracking(active_tracking_task_id);
)SQL"));
  KYV_TRY(bool has_snapshot, sqlite::has_column(conn, "tasks", "outbound_snapshot"));
  if (has_snapshot) return ok();
  return conn.exec("ALTER TABLE tasks ADD COLUMN outbound_snapshot TEXT NOT NULL DEFAULT ''");
}

}  // namespace kyv::tasks

namespace kyv::principal_directory {

Result<void> ensure_principal_schema(sqlite::Connection& conn) {
  auto tables = conn.exec(R"SQL(
CREATE TABLE IF NOT EXISTS principals (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  display_name TEXT NOT NULL,
  avatar_url TEXT,
  source_provider TEXT NOT NULL,
  source_raw_id TEXT NOT NULL,
  tags_json TEXT,
  last_active_at INTEGER,
  hidden INTEGER NOT NULL DEFAULT 0,
  updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS principal_addresses (
  principal_id TEXT NOT NULL,
  address_kind TEXT NOT NULL,
  address_value TEXT NOT NULL,
  PRIMARY KEY (principal_id, address_kind, address_value),
  FOREIGN KEY (principal_id) REFERENCES principals(id) ON DELETE CASCADE
);
CREATE INDEX IF NOT EXISTS idx_principals_display_name_nocase ON principals(display_name COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS idx_principals_kind ON principals(kind);
CREATE INDEX IF NOT EXISTS idx_principals_provider ON principals(source_provider);
)SQL");
  if (!tables) return fail(fmt::format("migrate principal directory schema failed: {}", tables.error()));
  auto fts = conn.exec(R"SQL(
CREATE VIRTUAL TABLE IF NOT EXISTS principals_fts USING fts5(display_name, source_raw_id, tags_json, content='principals', content_rowid='rowid', tokenize='trigram');
CREATE TRIGGER IF NOT EXISTS principals_fts_ai AFTER INSERT ON principals BEGIN
  INSERT INTO principals_fts(rowid, display_name, source_raw_id, tags_json)
  VALUES (new.rowid, new.display_name, new.source_raw_id, COALESCE(new.tags_json, ''));
END;
CREATE TRIGGER IF NOT EXISTS principals_fts_ad AFTER DELETE ON principals BEGIN
  INSERT INTO principals_fts(principals_fts, rowid, display_name, source_raw_id, tags_json)
  VALUES ('delete', old.rowid, old.display_name, old.source_raw_id, COALESCE(old.tags_json, ''));
END;
CREATE TRIGGER IF NOT EXISTS principals_fts_au AFTER UPDATE ON principals BEGIN
  INSERT INTO principals_fts(principals_fts, rowid, display_name, source_raw_id, tags_json)
  VALUES ('delete', old.rowid, old.display_name, old.source_raw_id, COALESCE(old.tags_json, ''));
  INSERT INTO principals_fts(rowid, display_name, source_raw_id, tags_json)
  VALUES (new.rowid, new.display_name, new.source_raw_id, COALESCE(new.tags_json, ''));
END;
)SQL");
  if (!fts) {
    log::linef("principal_directory", "principals_fts5 unavailable (LIKE search only): {}",
               fmt::format("create principals_fts5 failed: {}", fts.error()));
    return ok();
  }
  // Counted through the size table: the external-content table itself would
  // report the rows of `principals`, indexed or not.
  auto fts_rows = conn.query_int64("SELECT COUNT(*) FROM principals_fts_docsize");
  auto rows = conn.query_int64("SELECT COUNT(*) FROM principals");
  bool fts_empty = !fts_rows || fts_rows->value_or(0) == 0;
  if (rows && rows->value_or(0) > 0 && fts_empty) {
    auto rebuilt = conn.exec("INSERT INTO principals_fts(principals_fts) VALUES('rebuild')");
    if (!rebuilt)
      log::linef("principal_directory", "principals_fts5 unavailable (LIKE search only): {}",
                 fmt::format("rebuild principals_fts failed: {}", rebuilt.error()));
  }
  return ok();
}

}  // namespace kyv::principal_directory

namespace kyv::system_notice {

Result<void> migrate_system_notices(const doc_store::AppHandle& app) {
  KYV_TRY(auto c, doc_store::db_conn(app));
  KYV_TRY_VOID(c.exec(R"SQL(
CREATE TABLE IF NOT EXISTS system_notices (
  id TEXT PRIMARY KEY,
  origin TEXT NOT NULL,
  title TEXT NOT NULL DEFAULT '',
  summary TEXT NOT NULL DEFAULT '',
  detail TEXT,
  session_id TEXT,
  job_id TEXT,
  plan_id TEXT,
  ok INTEGER NOT NULL DEFAULT 1,
  notify_error TEXT,
  read_at TEXT,
  created_at TEXT NOT NULL,
  meta TEXT
);
CREATE INDEX IF NOT EXISTS idx_system_notices_created ON system_notices(created_at DESC);
CREATE INDEX IF NOT EXISTS idx_system_notices_unread ON system_notices(read_at, created_at DESC);
)SQL"));
  // Tables made before the key existed gain it; the error for an existing
  // column is expected and ignored.
  (void)c.exec("ALTER TABLE system_notices ADD COLUMN dedupe_key TEXT");
  (void)c.exec(
      "CREATE UNIQUE INDEX IF NOT EXISTS idx_system_notices_dedupe_key ON system_notices(dedupe_key) "
      "WHERE dedupe_key IS NOT NULL");
  return ok();
}

}  // namespace kyv::system_notice

namespace kyv::vector_store::index {

Result<void> migrate_file_index_meta(const doc_store::AppHandle& app) {
  KYV_TRY(auto c, doc_store::db_conn(app));
  return c.exec(R"SQL(
CREATE TABLE IF NOT EXISTS file_index_meta (
  source_id TEXT NOT NULL,
  path TEXT NOT NULL,
  content_fingerprint TEXT NOT NULL,
  indexed_at INTEGER NOT NULL,
  PRIMARY KEY (source_id, path)
);
)SQL");
}

// No cache exists yet at start-up: entries of an earlier run are of no use.
Result<void> migrate_chunks_vec_log(const doc_store::AppHandle& app) {
  KYV_TRY(auto c, doc_store::db_conn(app));
  KYV_TRY_VOID(c.exec(doc_store::chunks_vec_log_script()));
  // Emptied only when it holds rows: clearing an empty table still writes.
  KYV_TRY(auto any, c.query_int64("SELECT EXISTS (SELECT 1 FROM chunks_vec_log)"));
  if (!any || *any == 0) return ok();
  return c.exec("DELETE FROM chunks_vec_log;");
}

}  // namespace kyv::vector_store::index

namespace kyv::library_source_lifecycle {

Result<void> migrate(const doc_store::AppHandle& app) {
  KYV_TRY(auto c, doc_store::db_conn(app));
  return c.exec(R"SQL(
CREATE TABLE IF NOT EXISTS library_source_aliases (
  alias_source_id TEXT PRIMARY KEY,
  canonical_source_id TEXT NOT NULL,
  normalized_path TEXT NOT NULL,
  reason TEXT NOT NULL,
  migrated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_library_source_aliases_canonical ON library_source_aliases(canonical_source_id);
)SQL");
}

}  // namespace kyv::library_source_lifecycle

namespace kyv::channel_archive {

Result<void> ensure_one_shot_migrations_table(sqlite::Connection& conn) {
  return conn.exec("CREATE TABLE IF NOT EXISTS app_one_shot_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT NULL);");
}

}  // namespace kyv::channel_archive
