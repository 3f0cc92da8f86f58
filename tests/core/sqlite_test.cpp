#include "core/sqlite.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace kyv::sqlite {
namespace {

class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = Connection::open(env_.root() / "t.db", kOpenReadWrite | kOpenCreate);
    ASSERT_TRUE(c) << c.error();
    conn_ = std::move(*c);
    ASSERT_TRUE(conn_.exec("CREATE TABLE kv (k TEXT PRIMARY KEY, v, n INTEGER);"));
  }
  kyv::testing::TempEnv env_;
  Connection conn_;
};

TEST_F(SqliteTest, BoundTextIsNeverSql) {
  const std::string hostile = "x'); DROP TABLE kv; --";
  auto n = conn_.execute("INSERT INTO kv (k, v) VALUES (?1, ?2)", hostile, hostile);
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 1);
  auto v = conn_.query_text("SELECT v FROM kv WHERE k = ?1", hostile);
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(**v, hostile);
}

TEST_F(SqliteTest, CheckedReadsNameTheWrongType) {
  ASSERT_TRUE(conn_.execute("INSERT INTO kv (k, v, n) VALUES ('a', NULL, 7), ('b', 5, NULL)"));
  auto v = conn_.query_text("SELECT v FROM kv WHERE k = 'a'");
  ASSERT_FALSE(v);
  EXPECT_NE(v.error().find("NULL"), std::string::npos) << v.error();
  EXPECT_NE(v.error().find("v"), std::string::npos);

  auto stmt = conn_.prepare("SELECT v, n FROM kv WHERE k = ?1");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_all("b"));
  ASSERT_TRUE(*stmt->step());
  EXPECT_FALSE(stmt->get_text(0));
  EXPECT_EQ(*stmt->get_int64(0), 5);
  auto optional = stmt->get_optional_int64(1);
  ASSERT_TRUE(optional);
  EXPECT_FALSE(optional->has_value());
  EXPECT_FALSE(*stmt->step());

  // Reset lets the statement run again with new bindings.
  ASSERT_TRUE(stmt->reset());
  ASSERT_TRUE(stmt->bind_all("a"));
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->get_int64(1), 7);
}

TEST_F(SqliteTest, NoRowIsNothingNotAnError) {
  auto v = conn_.query_text("SELECT v FROM kv WHERE k = ?1", "missing");
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->has_value());
}

TEST_F(SqliteTest, ErrorsCarrySqliteMessage) {
  auto bad = conn_.prepare("SELECT nope FROM kv");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("no such column"), std::string::npos) << bad.error();
  auto dup = conn_.execute("INSERT INTO kv (k) VALUES ('a'), ('a')");
  ASSERT_FALSE(dup);
  EXPECT_NE(dup.error().find("UNIQUE"), std::string::npos) << dup.error();
  // A second statement in one prepare would silently not run.
  EXPECT_FALSE(conn_.prepare("SELECT 1; DELETE FROM kv"));
  auto missing = Connection::open(env_.root() / "no" / "dir" / "x.db", kOpenReadWrite | kOpenCreate);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("unable to open"), std::string::npos) << missing.error();
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    auto tx = Transaction::begin(conn_);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_.execute("INSERT INTO kv (k) VALUES ('gone')"));
  }
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_FALSE(conn_.query_text("SELECT k FROM kv WHERE k='gone'")->has_value());
  {
    auto tx = Transaction::begin(conn_, TxMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(conn_.execute("INSERT INTO kv (k) VALUES ('kept')"));
    EXPECT_EQ(conn_.last_insert_rowid(), 1);
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_TRUE(conn_.query_text("SELECT k FROM kv WHERE k='kept'")->has_value());
}

TEST_F(SqliteTest, ImmediateTransactionMakesOtherWritersWait) {
  ASSERT_TRUE(conn_.exec("PRAGMA journal_mode=WAL"));
  auto other = Connection::open(env_.root() / "t.db", kOpenReadWrite);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->set_busy_timeout(10));
  auto tx = Transaction::begin(conn_, TxMode::Immediate);
  ASSERT_TRUE(tx);
  auto blocked = other->execute("INSERT INTO kv (k) VALUES ('x')");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("locked"), std::string::npos) << blocked.error();
  ASSERT_TRUE(tx->commit());
  EXPECT_TRUE(other->execute("INSERT INTO kv (k) VALUES ('x')"));
}

TEST_F(SqliteTest, AttachedObjectLivesAsLongAsTheConnection) {
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  conn_.attach(std::move(token));
  Connection moved = std::move(conn_);
  EXPECT_FALSE(watch.expired());
  ASSERT_TRUE(moved.close());
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace kyv::sqlite
