// The current task card section over a database built by SQL.
#include <gtest/gtest.h>

#include "core/managed_state.h"
#include "core/sqlite.h"
#include "core/utf8.h"
#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "memory/task_card_section.h"
#include "tasks/tasks.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::system_prompt_builder {
namespace {

class TaskCardSection : public ::testing::Test {
 protected:
  TaskCardSection() : shell_(env_.root() / "shell-data"), app_{&shell_, &states_} {
    (void)states_.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>());
    auto started = doc_store::init_app_data(app_);
    EXPECT_TRUE(started) << started.error();
    auto conn = doc_store::db_conn(app_);
    EXPECT_TRUE(conn) << conn.error();
    conn_ = std::move(*conn);
  }

  void message(const std::string& session, int seq, const std::string& role, const std::string& content,
               const std::string& created_at, std::optional<std::string> meta,
               std::optional<std::string> transport_session = std::nullopt,
               std::optional<std::string> sender = std::nullopt) {
    auto r = conn_.execute(
        "INSERT INTO chat_sessions (session_id, seq, role, content, meta, transport_session_id, "
        "sender_display_name, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        session, seq, role, content, meta, transport_session, sender, created_at);
    ASSERT_TRUE(r) << r.error();
  }
  void task(const std::string& id, const std::string& status, std::optional<std::string> parent,
            const std::string& updated_at, const std::string& snapshot = "") {
    auto r = conn_.execute(
        "INSERT INTO tasks (id, title, goal, acceptance, status, parent_session_id, created_at, updated_at, "
        "outbound_snapshot) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?8)",
        id, "标题" + id, "目标" + id, "验收" + id, status, parent, updated_at, snapshot);
    ASSERT_TRUE(r) << r.error();
  }
  void link(const std::string& task_id, const std::string& session, const std::string& role) {
    auto r = conn_.execute("INSERT INTO task_session_links (task_id, session_id, role, created_at) VALUES "
                           "(?1, ?2, ?3, '2026-01-01T00:00:00Z')",
                           task_id, session, role);
    ASSERT_TRUE(r) << r.error();
  }
  std::optional<CurrentTaskCard> section(std::optional<std::string> session) {
    return build_current_task_card_section(app_, session);
  }
  std::string plan(const std::string& sql, const std::string& value) {
    auto stmt = conn_.prepare("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << stmt.error();
    EXPECT_TRUE(stmt->bind(1, value));
    std::string out;
    while (stmt->step().value_or(false)) out += stmt->column_text(3) + "\n";
    return out;
  }

  kyv::testing::TempEnv env_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
  doc_store::AppHandle app_;
  sqlite::Connection conn_;
};

TEST_F(TaskCardSection, LocalSessionFallsBackToNewestActiveParentTask) {
  task("t-old", "active", "desk-1", "2026-01-01T00:00:00Z");
  task("t-new", "active", "desk-1", "2026-02-01T00:00:00Z");
  task("t-done", "done", "desk-1", "2026-03-01T00:00:00Z");
  link("t-new", "desk-1", "parent");
  link("t-new", "wechat:a:b", "outbound");
  link("t-new", "wechat:a:c", "outbound");
  link("t-new", "feishu:x:y", "inbound");
  message("desk-1", 1, "user", "没有标记", "2026-02-02T00:00:00Z", R"({"other":1})");

  auto card = section("  desk-1 ");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->task_id, "t-new");
  // No message carries the task: no "最近往来" block; the note closes it.
  EXPECT_EQ(card->section.find("\n最近往来（"), std::string::npos);
  EXPECT_TRUE(card->section.starts_with(
      "【当前任务】\ntitle=标题t-new\n目标：目标t-new\n验收标准：验收t-new\n状态：active\n"
      "关联会话：parent=1 / outbound=2 / inbound=1\n说明：本会话与该任务关联；"));
  EXPECT_TRUE(card->section.ends_with("不视为「禁止的变更类外发」。"));

  EXPECT_FALSE(section(std::nullopt));
  EXPECT_FALSE(section("  "));
}

TEST_F(TaskCardSection, NewestTaggedMessageWinsEvenWhenItsTaskIsClosed) {
  task("t-closed", "done", std::nullopt, "2026-01-01T00:00:00Z");
  task("t-active", "active", "desk-1", "2026-01-01T00:00:00Z");
  task("t-older", "active", std::nullopt, "2026-01-01T00:00:00Z");
  message("desk-1", 1, "user", "a", "2026-01-01T00:00:00Z", R"({"taskId":"t-older"})");
  message("desk-1", 2, "user", "b", "2026-01-02T00:00:00Z", R"({"taskId":"t-closed"})");
  message("desk-1", 3, "user", "c", "2026-01-03T00:00:00Z", "not json");
  EXPECT_FALSE(section("desk-1"));
}

TEST_F(TaskCardSection, ChannelSessionsUseTaggedMessagesOnly) {
  task("t1", "active", "feishu:app:chat1", "2026-01-01T00:00:00Z");
  // Tasks naming the channel session as parent do not count for it.
  EXPECT_FALSE(section("feishu:app:chat1"));

  // A memory session id reaches the messages of its transport session; an
  // empty "taskId" gives way to "task_id".
  message("feishu:app:chat1:guest:u1", 1, "user", "答案是 B", "2026-01-02T00:00:00Z",
          R"({"taskId":"","task_id":"t1","messageDirection":"inbound"})", "feishu:app:chat1", "  王五 ");
  auto card = section("feishu:app:chat1:guest:u1");
  ASSERT_TRUE(card);
  EXPECT_EQ(card->task_id, "t1");
  EXPECT_NE(card->section.find("\n最近往来（确定性，按时间倒序前 N 条）：\n  - [inbound 2026-01-02T00:00:00Z] @王五 答案是 B\n说明："),
            std::string::npos)
      << card->section;
}

TEST_F(TaskCardSection, MessageLinesLabelsSendersAndCuts) {
  task("t1", "active", "desk-1", "2026-01-01T00:00:00Z");
  const std::string long_text(400, 'x');
  message("wechat:a:b", 1, "user", "最早", "2026-01-01T00:00:01Z", R"({"taskId":"t1"})");
  message("wechat:a:b", 2, "user", long_text, "2026-01-01T00:00:02Z", R"({"taskId":"t1"})", std::nullopt, " ");
  message("wechat:a:b", 3, "assistant", long_text, "2026-01-01T00:00:03Z", R"({"task_id":"t1"})");
  message("wechat:a:b", 4, "user", long_text, "2026-01-01T00:00:04Z",
          R"({"taskId":"t1","message_direction":"outbound"})", std::nullopt, "我");
  message("wechat:a:b", 5, "user", "  数字方向  ", "2026-01-01T00:00:05Z", R"({"taskId":"t1","messageDirection":7})");
  for (int seq = 6; seq <= 8; ++seq) {
    message("other", seq, "user", fmt::format("m{}", seq), "2026-01-01T00:00:06Z", R"({"taskId":"t1"})");
  }
  auto card = section("desk-1");
  ASSERT_TRUE(card);
  const std::string expected_lines =
      "  - [user 2026-01-01T00:00:06Z] @assistant m8\n"
      "  - [user 2026-01-01T00:00:06Z] @assistant m7\n"
      "  - [user 2026-01-01T00:00:06Z] @assistant m6\n"
      "  - [outbound 2026-01-01T00:00:04Z] @我 " +
      std::string(320, 'x') + "…\n" + "  - [assistant 2026-01-01T00:00:03Z] @assistant " + std::string(320, 'x') +
      "…\n";
  // Six rows at most; the row whose direction is not text cannot be read:
  // it takes its place among the six and is skipped.
  EXPECT_NE(card->section.find("：\n" + expected_lines.substr(0, expected_lines.size() - 1) + "\n说明："),
            std::string::npos)
      << card->section;
  EXPECT_EQ(card->section.find("数字方向"), std::string::npos);

  // A user line without direction is cut to 180 characters.
  task("t2", "active", "desk-2", "2026-01-01T00:00:00Z");
  message("desk-2", 1, "user", long_text, "2026-01-01T00:00:01Z", R"({"taskId":"t2"})");
  card = section("desk-2");
  ASSERT_TRUE(card);
  EXPECT_NE(card->section.find("] @assistant " + std::string(180, 'x') + "…\n说明："), std::string::npos);
}

TEST_F(TaskCardSection, SnapshotAndSectionBudgets) {
  task("t1", "active", "desk-1", "2026-01-01T00:00:00Z", "  " + std::string(5000, 's') + "  ");
  auto card = section("desk-1");
  ASSERT_TRUE(card);
  EXPECT_NE(card->section.find("】\n" + std::string(1800, 's') + "…\n说明："), std::string::npos);
  EXPECT_LE(utf8::char_count(card->section), 2600u);

  // Long enough messages push the section over 2600 characters: cut with "…".
  for (int seq = 1; seq <= 6; ++seq) {
    message("desk-1", seq, "assistant", std::string(400, 'a'), "2026-01-01T00:00:0" + std::to_string(seq) + "Z",
            R"({"taskId":"t1"})");
  }
  card = section("desk-1");
  ASSERT_TRUE(card);
  EXPECT_EQ(utf8::char_count(card->section), 2601u);
  EXPECT_TRUE(card->section.ends_with("a…"));

  // Without a snapshot the budget is 1600.
  task("t2", "active", "desk-2", "2026-01-01T00:00:00Z");
  for (int seq = 1; seq <= 6; ++seq) {
    message("desk-2", seq, "assistant", std::string(400, 'b'), "2026-01-01T00:00:0" + std::to_string(seq) + "Z",
            R"({"taskId":"t2"})");
  }
  card = section("desk-2");
  ASSERT_TRUE(card);
  EXPECT_EQ(utf8::char_count(card->section), 1601u);
}

TEST_F(TaskCardSection, IndexesServeTheLookupsAndTolerateBadMeta) {
  // Messages whose meta is not JSON are still stored (the partial index
  // leaves them out instead of failing on them).
  message("wechat:a:b", 1, "user", "x", "2026-01-01T00:00:00Z", "{broken", "wechat:a:b");
  message("wechat:a:b", 2, "user", "x", "2026-01-01T00:00:00Z", "[1,2]", "wechat:a:b");

  const std::string channel_plan = plan(
      "SELECT COALESCE(NULLIF(json_extract(meta, '$.taskId'), ''), NULLIF(json_extract(meta, '$.task_id'), '')) "
      "FROM chat_sessions WHERE transport_session_id = ?1 AND meta IS NOT NULL AND json_valid(meta) "
      "ORDER BY created_at DESC, seq DESC LIMIT 1",
      "wechat:a:b");
  EXPECT_NE(channel_plan.find("idx_chat_sessions_transport_session"), std::string::npos) << channel_plan;
  const std::string task_plan = plan(
      "SELECT role FROM chat_sessions WHERE meta IS NOT NULL AND json_valid(meta) AND (COALESCE(NULLIF("
      "json_extract(meta, '$.taskId'), ''), NULLIF(json_extract(meta, '$.task_id'), ''))) = ?1 "
      "ORDER BY created_at DESC, seq DESC LIMIT 6",
      "t1");
  EXPECT_NE(task_plan.find("idx_chat_sessions_meta_task_id"), std::string::npos) << task_plan;
}


TEST_F(TaskCardSection, TaskReadersMatchIdsExactlyAndOrderLinks) {
  task("t1", "active", std::nullopt, "2026-01-01T00:00:00Z");
  auto found = tasks::get_task_in_conn(conn_, "t1");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->title, "标题t1");
  EXPECT_FALSE((*found)->parent_session_id);
  EXPECT_FALSE((*found)->closed_at);
  auto padded = tasks::get_task_in_conn(conn_, " t1");
  ASSERT_TRUE(padded);
  EXPECT_FALSE(*padded);

  for (auto [session, stamp] : {std::pair{"s-mid", "2026-01-02"}, {"s-new", "2026-01-03"}, {"s-old", "2026-01-01"}}) {
    ASSERT_TRUE(conn_.execute("INSERT INTO task_session_links VALUES ('t1', ?1, 'inbound', ?2)", session, stamp));
  }
  auto links = tasks::list_sessions_for_task_in_conn(conn_, "t1");
  ASSERT_TRUE(links);
  ASSERT_EQ(links->size(), 3u);
  EXPECT_EQ((*links)[0].session_id, "s-new");
  EXPECT_EQ((*links)[2].session_id, "s-old");
  EXPECT_TRUE(tasks::list_sessions_for_task_in_conn(conn_, "t2")->empty());

  // A column of the wrong type makes the task unreadable: no section.
  ASSERT_TRUE(conn_.execute("UPDATE tasks SET title = X'41', parent_session_id = 'desk-9' WHERE id = 't1'"));
  EXPECT_FALSE(tasks::get_task_in_conn(conn_, "t1"));
  EXPECT_FALSE(section("desk-9"));
}

}  // namespace
}  // namespace kyv::system_prompt_builder
