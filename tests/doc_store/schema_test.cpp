#include "doc_store/schema.h"

#include <fstream>
#include <iterator>

#include "fixture.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

// A database as an older version left it: chunks without source_id and
// start_char_offset and without the full-text table, headers without the
// later columns, stamps in the old forms, channel rows without the columns.
constexpr const char* kLegacyDatabase = R"SQL(
CREATE TABLE chunks (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT, text TEXT, embedding BLOB);
INSERT INTO chunks (path, text) VALUES ('a.md', 'alpha beta gamma'), ('b.md', '中文检索测试');
CREATE TABLE chat_sessions (session_id TEXT NOT NULL, seq INTEGER NOT NULL, role TEXT NOT NULL,
  content TEXT NOT NULL, sources TEXT, meta TEXT, created_at TEXT NOT NULL, PRIMARY KEY (session_id, seq));
CREATE TABLE chat_session_meta (session_id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, msg_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE channel_chat_read_state (transport_kind TEXT NOT NULL, channel_id TEXT NOT NULL,
  transport_session_id TEXT NOT NULL, last_read_at TEXT NOT NULL,
  PRIMARY KEY (transport_kind, channel_id, transport_session_id));
INSERT INTO chat_session_meta (session_id, created_at, updated_at) VALUES
  ('s1', '2024-03-05 16:30:00 +08:00', '1709627400'),
  ('s2', '2024-03-05 16:30:00.25 +08:00', 'not a time at all');
INSERT INTO chat_sessions (session_id, seq, role, content, meta, created_at) VALUES
  ('s1', 1, 'user', 'ten digits', NULL, '1709627400'),
  ('s1', 2, 'user', 'eleven chars', NULL, '1709627400.5'),
  ('s1', 3, 'user', 'nine digits', NULL, '170962740'),
  ('s1', 4, 'user', 'bad space', NULL, 'yesterday at noon'),
  ('c1', 1, 'user', 'first copy', '{"transportKind":"feishu","channelId":"ch","transportSessionId":"t1","rawMessageId":"m1","senderId":"  "}', '2024-01-01T00:00:00Z'),
  ('c2', 1, 'user', 'second copy', '{"transportKind":"feishu","channelId":"ch","transportSessionId":"t1","rawMessageId":"m1"}', '2024-01-01T00:00:01Z'),
  ('c3', 1, 'user', 'only kind', '{"transportKind":"wechat","channelId":7,"rawMessageId":"m1"}', '2024-01-01T00:00:02Z'),
  ('c4', 1, 'user', 'only kind too', '{"transportKind":"wechat","channelId":7,"rawMessageId":"m1"}', '2024-01-01T00:00:03Z');
)SQL";

class LegacyDatabaseTest : public StoreTest {
 protected:
  void SetUp() override {
    fs::create_directories(env_.app_data());
    auto c = sqlite::Connection::open(db_file(), sqlite::kOpenReadWrite | sqlite::kOpenCreate);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec(kLegacyDatabase));
  }

  std::string text(const std::string& sql) {
    auto c = db_conn(app_);
    auto v = c->query_text(sql);
    EXPECT_TRUE(v) << v.error();
    return v && *v ? **v : "<none>";
  }
  int64_t number(const std::string& sql) {
    auto c = db_conn(app_);
    auto v = c->query_int64(sql);
    EXPECT_TRUE(v) << v.error();
    return v && *v ? **v : -1;
  }
  std::vector<std::string> columns(const std::string& table) {
    auto c = db_conn(app_);
    auto stmt = c->prepare("SELECT name FROM pragma_table_info('" + table + "')");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
};

TEST_F(LegacyDatabaseTest, StartupBringsAnOldFileUpToDate) {
  ::testing::internal::CaptureStderr();
  auto r = init_app_data(app_);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error();

  // Columns added in their order, existing rows filled with the defaults.
  auto chunk_cols = columns("chunks");
  EXPECT_EQ(chunk_cols.back(), "start_char_offset");
  EXPECT_EQ(chunk_cols[chunk_cols.size() - 2], "source_id");
  EXPECT_EQ(number("SELECT COUNT(*) FROM chunks WHERE source_id = ''"), 2);
  auto meta_cols = columns("chat_session_meta");
  std::vector<std::string> tail(meta_cols.end() - 3, meta_cols.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"incognito", "title_source", "archived"}));
  EXPECT_EQ(text("SELECT title_source FROM chat_session_meta WHERE session_id='s1'"), "legacy");
  EXPECT_EQ(columns("chat_sessions").back(), "raw_message_id");
  EXPECT_EQ(columns("channel_chat_read_state").back(), "last_opened_at");

  // The full-text table is filled once from the existing chunks.
  EXPECT_EQ(number("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH '检索测'"), 1);

  // Timestamps: the old display form and ten-digit seconds become UTC RFC 3339.
  EXPECT_EQ(text("SELECT created_at FROM chat_session_meta WHERE session_id='s1'"), "2024-03-05T08:30:00Z");
  EXPECT_EQ(text("SELECT created_at FROM chat_session_meta WHERE session_id='s2'"), "2024-03-05T08:30:00.25Z");
  EXPECT_EQ(text("SELECT updated_at FROM chat_session_meta WHERE session_id='s1'"), "2024-03-05T08:30:00Z");
  EXPECT_EQ(text("SELECT updated_at FROM chat_session_meta WHERE session_id='s2'"), "not a time at all");
  EXPECT_EQ(text("SELECT created_at FROM chat_sessions WHERE session_id='s1' AND seq=1"), "2024-03-05T08:30:00Z");
  EXPECT_EQ(text("SELECT created_at FROM chat_sessions WHERE session_id='s1' AND seq=2"), "1709627400.5");
  EXPECT_EQ(text("SELECT created_at FROM chat_sessions WHERE session_id='s1' AND seq=3"), "170962740");
  EXPECT_EQ(text("SELECT created_at FROM chat_sessions WHERE session_id='s1' AND seq=4"), "yesterday at noon");
  EXPECT_NE(log.find("[migrate] timestamps→rfc3339: rewrote 2 legacy values"), std::string::npos) << log;
  EXPECT_NE(log.find("[migrate] host epoch-seconds→rfc3339: rewrote 2 values"), std::string::npos) << log;

  // Channel columns come from the meta; a number or blanks give nothing.
  EXPECT_EQ(text("SELECT channel_id FROM chat_sessions WHERE session_id='c2'"), "ch");
  EXPECT_EQ(number("SELECT COUNT(*) FROM chat_sessions WHERE session_id='c3' AND channel_id IS NULL AND "
                   "transport_kind = 'wechat'"),
            1);
  // Duplicates of one chat message: the later row survives across sessions;
  // rows with an unknown chat are never pruned.
  EXPECT_EQ(number("SELECT COUNT(*) FROM chat_sessions WHERE session_id IN ('c1','c2')"), 1);
  EXPECT_EQ(text("SELECT session_id FROM chat_sessions WHERE raw_message_id='m1' AND transport_kind='feishu'"), "c2");
  EXPECT_EQ(number("SELECT COUNT(*) FROM chat_sessions WHERE session_id IN ('c3','c4')"), 2);
  EXPECT_NE(log.find("[doc_store] chat_sessions raw_message_id backfilled="), std::string::npos);
}

TEST_F(LegacyDatabaseTest, SecondStartupRewritesNothing) {
  ASSERT_TRUE(init_app_data(app_));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(init_app_data(app_));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("rewrote"), std::string::npos) << log;
  EXPECT_EQ(log.find("pruned_dupes"), std::string::npos) << log;
  EXPECT_EQ(number("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'beta'"), 1);
}

// The whole file and its log, byte for byte, with the file's modification time.
std::string file_snapshot(const fs::path& db) {
  auto bytes = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::error_code ec;
  auto mtime = fs::last_write_time(db, ec).time_since_epoch().count();
  return std::to_string(mtime) + "|" + bytes(db) + "|" + bytes(fs::path(db.string() + "-wal"));
}

TEST_F(LegacyDatabaseTest, StartupOnACurrentFileWritesNothing) {
  ASSERT_TRUE(init_app_data(app_));
  const std::string before = file_snapshot(db_file());
  // Also through fresh connections, not only the cached ones.
  close_idle_connections();
  const std::string closed = file_snapshot(db_file());
  auto r = init_app_data(app_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(file_snapshot(db_file()) == closed) << "second start-up wrote to the database or its log";
  EXPECT_FALSE(before.empty());
}

TEST_F(StoreTest, StartupStepsShareOneTransactionAndFailTogether) {
  fs::create_directories(env_.app_data());
  bool inside = false;
  auto r = init_sqlite(db_file(), [&]() -> Result<void> {
    KYV_TRY(auto c, db_conn(app_));
    inside = c.in_transaction();
    KYV_TRY_VOID(c.exec("CREATE TABLE probe (x INTEGER)"));
    return fail("step broke");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "step broke");
  EXPECT_TRUE(inside) << "a migration step got a connection outside start-up's transaction";
  // Neither the step's table nor the base schema survived the failure.
  auto c = db_conn(app_);
  ASSERT_TRUE(c);
  auto n = c->query_int64("SELECT COUNT(*) FROM sqlite_master");
  ASSERT_TRUE(n && *n);
  EXPECT_EQ(**n, 0);

  // Outside start-up a connection is an ordinary one again.
  ASSERT_TRUE(init_sqlite(db_file()));
  auto again = db_conn(app_);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->in_transaction());
}

TEST(ChannelColumnsFromMeta, ReadsTrimmedStringMembersOnly) {
  auto cols = chat_session_channel_columns_from_meta(
      std::string(R"({"transportKind":" feishu ","channelId":3,"senderId":"  ","senderDisplayName":"张三"})"));
  EXPECT_EQ(cols[0], "feishu");
  EXPECT_FALSE(cols[1]);
  EXPECT_FALSE(cols[4]);
  EXPECT_EQ(cols[5], "张三");
  for (const auto& meta : {std::optional<std::string>(), std::optional<std::string>("  "),
                           std::optional<std::string>("[1]"), std::optional<std::string>("{bad")}) {
    auto none = chat_session_channel_columns_from_meta(meta);
    for (const auto& c : none) EXPECT_FALSE(c);
  }
}

}  // namespace
}  // namespace kyv::doc_store
