// The chat tables' migrations on a database from before the later columns.
#include "fixture.h"

namespace kyv::chat_store::testing {
namespace {

class LegacyDatabase : public ChatStoreTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(env_.app_data());
    auto c = sqlite::Connection::open(env_.app_data() / "kyveditor2.db", sqlite::kOpenReadWrite | sqlite::kOpenCreate);
    ASSERT_TRUE(c) << c.error();
    ASSERT_TRUE(c->exec(R"SQL(
CREATE TABLE chat_sessions (session_id TEXT NOT NULL, seq INTEGER NOT NULL, role TEXT NOT NULL,
  content TEXT NOT NULL, sources TEXT, meta TEXT, created_at TEXT NOT NULL, PRIMARY KEY (session_id, seq));
CREATE TABLE chat_session_meta (session_id TEXT PRIMARY KEY, title TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL, msg_count INTEGER NOT NULL DEFAULT 0);
CREATE TABLE chat_session_prefs (session_id TEXT PRIMARY KEY, profile_id TEXT NOT NULL DEFAULT '',
  profile_version TEXT NOT NULL DEFAULT '', profile_hash TEXT NOT NULL DEFAULT '',
  resolved_flags_json TEXT NOT NULL DEFAULT '{}', updated_at TEXT NOT NULL DEFAULT '');
INSERT INTO chat_session_meta (session_id, title, created_at, updated_at, msg_count)
  VALUES ('old-s', 'Old', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z', 2);
INSERT INTO chat_sessions (session_id, seq, role, content, meta, created_at) VALUES
  ('old-s', 1, 'user', 'first copy',
   '{"transportKind":"feishu","channelId":"c1","transportSessionId":"chat","rawMessageId":"r1"}', '2024-01-01T00:00:00Z'),
  ('new-s', 1, 'user', 'second copy',
   '{"transportKind":"feishu","channelId":"c1","transportSessionId":"chat","rawMessageId":"r1"}', '2024-01-01T00:00:01Z'),
  ('half', 1, 'user', 'kind only', '{"transportKind":"wechat","rawMessageId":"r9"}', '2024-01-01T00:00:02Z'),
  ('desk', 1, 'user', 'desktop', '{"imageUrls":[]}', '2024-01-01T00:00:03Z');
)SQL"));
  }

  std::vector<std::string> columns(const std::string& table) {
    auto c = conn();
    auto stmt = c.prepare("SELECT name FROM pragma_table_info(?1)");
    EXPECT_TRUE(stmt && stmt->bind_all(table));
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }

  // Every schema statement and every row of the chat tables, as text.
  std::string snapshot() {
    auto c = conn();
    std::string out;
    for (const char* sql : {"SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY name",
                            "SELECT quote(session_id)||quote(seq)||quote(meta)||quote(transport_kind)||"
                            "quote(channel_id)||quote(raw_message_id) FROM chat_sessions ORDER BY rowid",
                            "SELECT quote(session_id)||quote(title_source)||quote(archived)||quote(incognito) "
                            "FROM chat_session_meta ORDER BY session_id"}) {
      auto stmt = c.prepare(sql);
      EXPECT_TRUE(stmt) << stmt.error();
      while (*stmt->step()) out += stmt->column_text(0) + "\n";
    }
    return out;
  }

  std::string init_capturing_log() {
    ::testing::internal::CaptureStderr();
    auto r = doc_store::init_app_data(app_);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(r) << r.error();
    return log;
  }
};

TEST_F(LegacyDatabase, MigrationsBringTheSchemaUpAndAreIdempotent) {
  const std::string first = init_capturing_log();
  EXPECT_NE(first.find("[doc_store] backfilled channel columns for 3 chat session messages"), std::string::npos)
      << first;
  EXPECT_NE(first.find("[doc_store] chat_sessions pruned 1 duplicate channel rows of session old-s"),
            std::string::npos)
      << first;
  EXPECT_NE(first.find("[doc_store] chat_sessions raw_message_id backfilled=3 pruned_dupes=1"), std::string::npos)
      << first;

  EXPECT_EQ(columns("chat_sessions").back(), "raw_message_id");
  auto meta_cols = columns("chat_session_meta");
  EXPECT_EQ(std::vector<std::string>(meta_cols.end() - 3, meta_cols.end()),
            (std::vector<std::string>{"incognito", "title_source", "archived"}));
  EXPECT_EQ(columns("chat_session_prefs").back(), "role_id");
  auto old = header("old-s");
  EXPECT_EQ(old.title_source, "legacy");
  EXPECT_FALSE(old.archived);
  EXPECT_FALSE(old.incognito);

  auto c = conn();
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_sessions WHERE raw_message_id = 'r1'"), 1);
  EXPECT_EQ(c.query_text("SELECT session_id FROM chat_sessions WHERE raw_message_id = 'r1'")->value(), "new-s");
  EXPECT_EQ(c.query_text("SELECT transport_kind FROM chat_sessions WHERE session_id = 'half'")->value(), "wechat");
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_sessions WHERE session_id = 'half' AND channel_id IS NULL"),
            1);

  const std::string before = snapshot();
  const std::string second = init_capturing_log();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(second.find("raw_message_id backfilled"), std::string::npos) << second;
  EXPECT_EQ(second.find("pruned"), std::string::npos) << second;

  // The migrated file serves the store as a fresh one does.
  append("old-s", 3, "user", "after migration");
  EXPECT_EQ(header("old-s").msg_count, 3);
  ASSERT_TRUE(chat_session_role_set(app_, "old-s", "writer"));
  EXPECT_EQ((*chat_session_prefs_get(app_, "old-s"))->role_id, "writer");
}

}  // namespace
}  // namespace kyv::chat_store::testing
