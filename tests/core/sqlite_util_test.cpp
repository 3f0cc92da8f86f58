#include "core/sqlite_util.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace kyv::sqlite {
namespace {

class SqliteUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(env_.root() / "t.db", kOpenReadWrite | kOpenCreate);
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name);"
                           "INSERT INTO t (id, name) VALUES (1, 'a'), (2, 'b'), (3, 42);"));
  }
  Statement prepare(std::string_view sql) {
    auto stmt = conn_.prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error();
    return std::move(*stmt);
  }
  kyv::testing::TempEnv env_;
  Connection conn_;
};

TEST_F(SqliteUtilTest, CollectsEveryRowInOrder) {
  auto stmt = prepare("SELECT id, name FROM t WHERE id < 3 ORDER BY id DESC");
  auto rows = collect_rows(stmt, [](const Statement& row) -> Result<std::pair<int64_t, std::string>> {
    KYV_TRY(auto id, row.get_int64(0));
    KYV_TRY(auto name, row.get_text(1));
    return std::pair{id, name};
  });
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<std::pair<int64_t, std::string>>{{2, "b"}, {1, "a"}}));

  auto none = prepare("SELECT name FROM t WHERE id > 99");
  auto empty = collect_texts(none);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST_F(SqliteUtilTest, AReadFailureIsTheOutcome) {
  // Row 3 holds an integer where text is read: the whole read fails with the
  // checked read's text instead of giving the rows before it.
  auto stmt = prepare("SELECT name FROM t ORDER BY id");
  auto texts = collect_texts(stmt);
  ASSERT_FALSE(texts);
  EXPECT_NE(texts.error().find("name"), std::string::npos) << texts.error();

  int calls = 0;
  auto again = prepare("SELECT id FROM t ORDER BY id");
  auto rows = collect_rows(again, [&](const Statement&) -> Result<int> {
    if (++calls == 2) return fail("stop here");
    return calls;
  });
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "stop here");
  EXPECT_EQ(calls, 2);
}

TEST_F(SqliteUtilTest, HasColumnTakesNamesAsValues) {
  struct Case {
    const char* table;
    const char* column;
    bool expected;
  };
  const Case cases[] = {
      {"t", "name", true},
      {"t", "NAME", false},  // the stored name, byte for byte
      {"t", "missing", false},
      {"nope", "name", false},  // a missing table has no columns
      {"t') WHERE 1 --", "name", false},
  };
  for (const auto& c : cases) {
    auto r = has_column(conn_, c.table, c.column);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.expected) << c.table << "." << c.column;
  }
}

}  // namespace
}  // namespace kyv::sqlite
