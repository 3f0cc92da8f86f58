// Headers: creation, listing, search, titles, archiving, incognito, delete.
#include "fixture.h"
#include "shell_common/time_format.h"

namespace kyv::chat_store::testing {
namespace {

using Sessions = ChatStoreTest;

std::vector<std::string> ids(const Result<std::vector<ChatSessionMeta>>& r) {
  EXPECT_TRUE(r) << (r ? "" : r.error());
  std::vector<std::string> out;
  if (r)
    for (const auto& m : *r) out.push_back(m.session_id);
  return out;
}

TEST_F(Sessions, SearchEscapesLikeWildcardsAndBackslash) {
  append("pct", 1, "user", "x", std::nullopt, "2025-01-01T00:00:01Z", "rate 50% up");
  append("num", 1, "user", "x", std::nullopt, "2025-01-01T00:00:02Z", "500 items");
  append("und", 1, "user", "x", std::nullopt, "2025-01-01T00:00:03Z", "axb");
  append("bs", 1, "user", "x", std::nullopt, "2025-01-01T00:00:04Z", "C:\\dir");
  append("body", 1, "user", "the word needle twice needle", std::nullopt, "2025-01-01T00:00:05Z", "plain");
  append("body", 2, "assistant", "needle again", std::nullopt, "2025-01-01T00:00:06Z");
  struct Case {
    const char* query;
    bool content;
    std::vector<std::string> expected;
  } cases[] = {
      {"50%", false, {"pct"}},
      {"a_b", false, {}},
      {"\\d", false, {"bs"}},
      {"C:\\", false, {"bs"}},
      {"needle", false, {}},
      {"needle", true, {"body"}},
      {"", false, {"body", "bs", "und", "num", "pct"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ids(chat_session_search_internal(app_, c.query, -1, c.content)), c.expected) << c.query;
  EXPECT_EQ(ids(chat_session_search_internal(app_, "", 2, true)).size(), 2u);
}

TEST_F(Sessions, ListingsByTimeAndArchivedState) {
  append("a", 1, "user", "x", std::nullopt, "2025-01-01T00:00:00Z");
  append("b", 1, "user", "x", std::nullopt, "2025-01-02T00:00:00Z");
  append("c", 1, "user", "x", std::nullopt, "2025-01-03T00:00:00Z");
  EXPECT_EQ(ids(chat_session_list_by_time(app_, std::nullopt, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(ids(chat_session_list_by_time(app_, "2025-01-02T00:00:00Z", "2025-01-03T00:00:00Z", 20)),
            (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(ids(chat_session_list_by_time(app_, "2025-01-03", "2025-01-01", 20)).empty());
  EXPECT_TRUE(ids(chat_session_list_by_time(app_, std::nullopt, std::nullopt, 0)).empty());

  ASSERT_TRUE(chat_session_set_archived_internal(app_, "  a ", true));
  EXPECT_EQ(ids(chat_session_list_by_archived_internal(app_, 10, true)), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(chat_session_list_by_archived_internal(app_, 10, false)), (std::vector<std::string>{"c", "b"}));
  EXPECT_TRUE(reports_->headers.back().archived);
  auto missing = chat_session_set_archived_internal(app_, "nope", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "会话不存在");
  EXPECT_EQ(chat_session_set_archived_internal(app_, " ", true).error(), "session_id 不能为空");

  // A flag stored as text that is no number reads as false instead of failing.
  auto c = conn();
  ASSERT_TRUE(c.execute("UPDATE chat_session_meta SET incognito = 'yes' WHERE session_id = 'b'"));
  EXPECT_EQ(ids(chat_session_list_by_archived_internal(app_, 10, false)).size(), 2u);
}

TEST_F(Sessions, TitlesAndCombinedUpdate) {
  append("t", 1, "user", "x");
  for (auto [given, stored] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {"reflect", "reflect"}, {"Reflect", "manual"}, {std::nullopt, "manual"}, {" seed ", "seed"}}) {
    ASSERT_TRUE(chat_session_update_title(app_, "t", "T", given));
    EXPECT_EQ(header("t").title_source, stored);
  }
  const size_t reported = reports_->headers.size();
  ASSERT_TRUE(chat_session_update_title(app_, "ghost", "T", std::nullopt));
  EXPECT_EQ(reports_->headers.size(), reported);
  EXPECT_FALSE(*chat_session_meta_get_internal(app_, "ghost"));

  EXPECT_EQ(chat_session_update_public_internal(app_, "t", std::nullopt, "seed", std::nullopt, std::nullopt).error(),
            "至少需要一个会话更新字段");
  EXPECT_EQ(chat_session_update_public_internal(app_, "ghost", "x", std::nullopt, std::nullopt, std::nullopt).error(),
            "会话不存在");
  auto updated = chat_session_update_public_internal(app_, "t", "  New  ", std::nullopt, true, true);
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(updated->title, "New");
  EXPECT_TRUE(updated->incognito);
  EXPECT_TRUE(updated->archived);
}

TEST_F(Sessions, CreateAndIncognito) {
  auto created = chat_session_create_internal(app_, " h1 ", "  Hello ", true);
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(created->session_id, "h1");
  EXPECT_EQ(created->title, "Hello");
  EXPECT_EQ(created->title_source, "manual");
  EXPECT_EQ(created->msg_count, 0);
  auto again = chat_session_create_internal(app_, "h1", "Other", false);
  EXPECT_EQ(again->title, "Hello");
  EXPECT_TRUE(again->incognito);
  EXPECT_EQ(chat_session_create_internal(app_, " ", std::nullopt, false).error(), "session_id 不能为空");

  ASSERT_TRUE(chat_session_set_incognito(app_, "fresh", true));
  auto h = header("fresh");
  EXPECT_EQ(h.title, "");
  EXPECT_EQ(h.title_source, "legacy");
  EXPECT_EQ(h.msg_count, 0);
  EXPECT_TRUE(*chat_session_is_incognito(app_, " fresh "));
  EXPECT_FALSE(*chat_session_is_incognito(app_, "unknown"));
  EXPECT_FALSE(*chat_session_is_incognito(app_, "  "));
}

TEST_F(Sessions, DeleteIsOneTransactionAndTombstonesOnlyExistingHeaders) {
  append("d", 1, "user", "x");
  append("d", 2, "assistant", "y");
  ASSERT_TRUE(chat_session_role_set(app_, "d", "writer"));
  ASSERT_TRUE(record_chat_session_aigc_write(app_, "d", "system-library/AIGC/writes/a.md"));
  {
    auto c = conn();
    ASSERT_TRUE(c.execute("INSERT INTO chunks (source_id, path, text) VALUES ('__chat__', 'd', 't')"));
  }
  append(" d", 1, "user", "spaced id is another session");
  auto existed = chat_session_delete_internal(app_, "d");
  ASSERT_TRUE(existed) << existed.error();
  EXPECT_TRUE(*existed);
  auto c = conn();
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_sessions WHERE session_id = 'd'"), 0);
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_sessions WHERE session_id = ' d'"), 1);
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_session_prefs"), 0);
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chunks WHERE source_id = '__chat__'"), 0);
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_session_aigc_writes"), 1);
  EXPECT_EQ(reports_->tombstones, std::vector<std::string>{"d"});

  // Only messages, no header: rows go, no tombstone. A blank id does nothing.
  ASSERT_TRUE(c.execute("DELETE FROM chat_session_meta WHERE session_id = ' d'"));
  EXPECT_FALSE(*chat_session_delete_internal(app_, " d"));
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_sessions"), 0);
  append(" ", 1, "user", "blank id row");
  EXPECT_FALSE(*chat_session_delete_internal(app_, " "));
  EXPECT_EQ(**c.query_int64("SELECT COUNT(*) FROM chat_sessions"), 1);
  EXPECT_EQ(reports_->tombstones.size(), 1u);
}

}  // namespace
}  // namespace kyv::chat_store::testing
