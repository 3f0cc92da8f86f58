// Publishing, state changes, history, deletion and the card index, with the
// fake model server's embeddings (deterministic by text).
#include <gtest/gtest.h>

#include <thread>

#include "../ai_config/fixture.h"
#include "commands/router.h"
#include "core/sqlite.h"
#include "doc_store/settings.h"
#include "fixture.h"
#include "support/fake_model_server.h"
#include "support/loopback_ipc.h"

namespace kyv::tc {
namespace {

using kyv::testing::FakeReply;
using kyv::testing::kEmbeddingsRoute;
using testing::card_text;

constexpr int64_t kSecond = 1766000000;

class CardPublishing : public testing::CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    auto r = doc_store::config_set(
        app_, ai_config::kAiConfigKey,
        ai_config::ai_config_to_text(ai_config::testing::one_endpoint_config(server_.base_url())));
    ASSERT_TRUE(r) << r.error();
    reset_tech_card_index_sweep_for_tests();
    register_commands(router_);
    auto started = loopback_.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback_.stop(); }

  Json value(const std::string& command, const Json& payload) { return loopback_.value(command, payload.dump()); }
  std::string error(const std::string& command, const Json& payload) {
    const Json answer = loopback_.answer(command, payload.dump());
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).get<std::string>();
  }

  // The index rows' texts of one card, in chunk order.
  std::vector<std::string> rows(const std::string& card_id) {
    auto conn = doc_store::db_conn(app_);
    EXPECT_TRUE(conn) << conn.error();
    std::vector<std::string> out;
    auto stmt = conn->prepare("SELECT text FROM chunks WHERE source_id = '__tech_cards__' AND path = ?1 ORDER BY id");
    EXPECT_TRUE(stmt) << stmt.error();
    (void)stmt->bind(1, card_id + ".md");
    while (stmt->step().value_or(false)) out.push_back(stmt->column_text(0));
    return out;
  }
  std::string index_text(const std::string& card_id) {
    std::string all;
    for (const auto& r : rows(card_id)) all += r;
    return all;
  }
  size_t embedding_requests() { return server_.requests(kEmbeddingsRoute).size(); }
  std::vector<std::string> history(const std::string& card_id) {
    std::vector<std::string> names;
    if (!exists("history/" + card_id)) return names;
    for (const auto& e : std::filesystem::directory_iterator(root() / "history" / card_id))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  kyv::testing::FakeModelServer server_;
  commands::Router router_{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback_{router_, shell_};
  ScopedTechCardClock clock_{[] { return SystemTimePoint(std::chrono::seconds(kSecond)); }};
};

TEST_F(CardPublishing, PublishKeepsEveryReplacedCopy) {
  EXPECT_EQ(error("publish_tech_card", {{"cardId", "p"}}), kNoDraftToPublish);
  ASSERT_TRUE(save_tech_card_draft(app_, "p", card_text("title: P", "")));
  EXPECT_EQ(error("publish_tech_card", {{"cardId", "p"}}), kEmptyBody);
  ASSERT_TRUE(save_tech_card_draft(app_, "p", card_text("title: P", "\n\n  \n")));
  EXPECT_EQ(error("publish_tech_card", {{"cardId", "p"}}), kEmptyBody);
  EXPECT_FALSE(exists("published/p.md"));

  const std::string v1 = card_text("title: P\nsite: shop", "first");
  ASSERT_TRUE(save_tech_card_draft(app_, "p", v1));
  EXPECT_EQ(value("publish_tech_card", {{"cardId", "p"}}), nullptr);
  EXPECT_EQ(read("published/p.md"), v1);
  EXPECT_EQ(history("p"), std::vector<std::string>{});
  ASSERT_FALSE(rows("p").empty());
  EXPECT_NE(rows("p")[0].find("技术卡片ID：p\n标题：P\n状态：candidate\n站点：shop\n正文：\nfirst"), std::string::npos)
      << rows("p")[0];

  const std::string v2 = card_text("title: P", "second");
  const std::string v3 = card_text("title: P", "third");
  ASSERT_TRUE(save_tech_card_draft(app_, "p", v2));
  EXPECT_EQ(value("publish_tech_card", {{"cardId", "p"}}), nullptr);
  ASSERT_TRUE(save_tech_card_draft(app_, "p", v3));
  EXPECT_EQ(value("publish_tech_card", {{"cardId", "p"}}), nullptr);
  const std::string secs = std::to_string(kSecond);
  EXPECT_EQ(history("p"), (std::vector<std::string>{secs + "-1.md", secs + ".md"}));
  EXPECT_EQ(read("history/p/" + secs + ".md"), v1);
  EXPECT_EQ(read("history/p/" + secs + "-1.md"), v2);
  EXPECT_EQ(read("drafts/p.md"), v3);

  // Unchanged text is not embedded again.
  const size_t before = embedding_requests();
  EXPECT_EQ(value("publish_tech_card", {{"cardId", "p"}}), nullptr);
  EXPECT_EQ(embedding_requests(), before);
}

TEST_F(CardPublishing, StateChanges) {
  const std::string hand = "---\ntitle:   Both\nsite: s   \n---\n\n\nbody\n";
  write("published/both.md", hand);
  write("drafts/both.md", hand);
  EXPECT_EQ(value("update_tech_card_status", {{"cardId", "both"}, {"state", "stale"}}), nullptr);
  TechCardFrontmatter expected;
  expected.title = "Both";
  expected.site = "s";
  expected.state = TechCardState::Stale;
  const std::string rendered = *render_card_content("both", expected, "body");
  EXPECT_EQ(read("published/both.md"), rendered);
  EXPECT_EQ(read("drafts/both.md"), rendered);
  EXPECT_EQ(history("both"), std::vector<std::string>{});
  EXPECT_NE(index_text("both").find("状态：stale"), std::string::npos);

  EXPECT_EQ(value("update_tech_card_status", {{"cardId", "both"}, {"state", "replaced"}}), nullptr);
  EXPECT_TRUE(rows("both").empty());
  EXPECT_EQ(value("update_tech_card_status", {{"cardId", "both"}, {"state", "active"}}), nullptr);
  EXPECT_NE(index_text("both").find("状态：active"), std::string::npos);

  EXPECT_NE(error("update_tech_card_status", {{"cardId", "both"}, {"state", "Active"}}).find("unknown variant"),
            std::string::npos);
  EXPECT_EQ(error("update_tech_card_status", {{"cardId", "none"}, {"state", "stale"}}), kCardMissing);

  // A draft-only card without a body stays as it was when set active.
  const std::string empty = card_text("title: E\nstate: stale", "");
  write("drafts/empty.md", empty);
  EXPECT_EQ(error("update_tech_card_status", {{"cardId", "empty"}, {"state", "active"}}), kEmptyBodyForActive);
  EXPECT_EQ(read("drafts/empty.md"), empty);
  EXPECT_FALSE(exists("published/empty.md"));
  // Another state is only written to the draft.
  EXPECT_EQ(value("update_tech_card_status", {{"cardId", "empty"}, {"state", "candidate"}}), nullptr);
  EXPECT_EQ(parse_frontmatter(read("drafts/empty.md"), "empty")->frontmatter.state, TechCardState::Candidate);
  EXPECT_FALSE(exists("published/empty.md"));

  // With a body, active publishes it.
  write("drafts/full.md", card_text("title: F", "steps"));
  EXPECT_EQ(value("update_tech_card_status", {{"cardId", "full"}, {"state", "active"}}), nullptr);
  EXPECT_EQ(read("published/full.md"), read("drafts/full.md"));
  EXPECT_NE(index_text("full").find("状态：active"), std::string::npos);

  // A published card with an empty body can be set active.
  write("published/bare.md", card_text("title: B", ""));
  EXPECT_EQ(value("update_tech_card_status", {{"cardId", "bare"}, {"state", "active"}}), nullptr);
}

TEST_F(CardPublishing, VersionsAndRollback) {
  EXPECT_EQ(value("get_tech_card_versions", {{"cardId", "r"}}), Json::array());
  const std::string v1 = card_text("title: R", "one");
  const std::string v2 = card_text("title: R", "two");
  write("drafts/r.md", v1);
  ASSERT_TRUE(publish_tech_card(app_, "r"));
  write("drafts/r.md", v2);
  ASSERT_TRUE(publish_tech_card(app_, "r"));
  write("history/r/100.md", "old");
  write("history/r/notes.txt", "ignored");
  std::filesystem::last_write_time(root() / "history/r/100.md",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365));
  const Json versions = value("get_tech_card_versions", {{"cardId", "r"}});
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0]["path"], "r/" + std::to_string(kSecond) + ".md");
  EXPECT_EQ(versions[1]["path"], "r/100.md");
  EXPECT_GT(versions[0]["savedAtSecs"].get<uint64_t>(), versions[1]["savedAtSecs"].get<uint64_t>());

  EXPECT_EQ(value("rollback_tech_card_version", {{"cardId", "r"}, {"historyRelativePath", versions[0]["path"]}}),
            nullptr);
  EXPECT_EQ(read("published/r.md"), v1);
  EXPECT_EQ(read("drafts/r.md"), v2);
  EXPECT_EQ(read("history/r/" + std::to_string(kSecond) + "-1.md"), v2);  // the replaced copy kept
  EXPECT_NE(index_text("r").find("one"), std::string::npos);

  std::filesystem::create_directory_symlink("/etc", root() / "history/r/out");
  const auto before = history("r");
  for (const std::string& bad : std::vector<std::string>{"../published/r.md", "/etc/passwd", "r/out/passwd",
                                                         std::string("r/a\0b", 5), "r/none.md", ""}) {
    EXPECT_EQ(error("rollback_tech_card_version", {{"cardId", "r"}, {"historyRelativePath", bad}}), kVersionMissing)
        << bad;
  }
  EXPECT_EQ(read("published/r.md"), v1);
  EXPECT_EQ(history("r"), before);
}

TEST_F(CardPublishing, DeleteRemovesFilesAndRows) {
  write("drafts/d.md", card_text("title: D", "body"));
  ASSERT_TRUE(publish_tech_card(app_, "d"));
  ASSERT_TRUE(publish_tech_card(app_, "d"));
  ASSERT_FALSE(rows("d").empty());
  EXPECT_EQ(value("delete_tech_card", {{"cardId", "d"}}), nullptr);
  EXPECT_FALSE(exists("published/d.md") || exists("drafts/d.md") || exists("history/d"));
  EXPECT_TRUE(rows("d").empty());
  EXPECT_EQ(error("delete_tech_card", {{"cardId", "d"}}), kCardMissing);
  EXPECT_EQ(error("delete_tech_card", {{"cardId", "../d"}}), kInvalidCardId);

  // The built-in card comes back on the next store call, without an index write.
  ASSERT_TRUE(sync_builtin_tech_card_indexes(app_));
  ASSERT_FALSE(rows(std::string(kBuiltinCardId)).empty());
  EXPECT_EQ(value("delete_tech_card", {{"cardId", kBuiltinCardId}}), nullptr);
  EXPECT_TRUE(rows(std::string(kBuiltinCardId)).empty());
  const size_t before = embedding_requests();
  EXPECT_EQ(value("list_tech_cards", Json::object()).size(), 1u);
  EXPECT_TRUE(exists("published/website-exploration-deep-skill.md"));
  EXPECT_TRUE(rows(std::string(kBuiltinCardId)).empty());
  EXPECT_EQ(embedding_requests(), before);
}

TEST_F(CardPublishing, IndexFailuresAreTheCommandsError) {
  write("drafts/e.md", card_text("title: E", "body"));
  ASSERT_TRUE(publish_tech_card(app_, "e"));
  const auto indexed = rows("e");
  // A published file that no longer reads keeps the earlier rows.
  write("published/e.md", "not a card");
  EXPECT_EQ(reconcile_tech_card_vector_index(app_, "e").error(), kNoOpeningDelimiter);
  EXPECT_EQ(rows("e"), indexed);

  // The embeddings endpoint refuses: the publish fails after the copy.
  server_.set_default(kEmbeddingsRoute, FakeReply{400, {{"Content-Type", "application/json"}},
                                                  R"({"error":{"message":"bad input"}})"});
  const std::string next = card_text("title: E", "changed body");
  write("drafts/e.md", next);
  const std::string failure = error("publish_tech_card", {{"cardId", "e"}});
  EXPECT_FALSE(failure.empty());
  EXPECT_EQ(read("published/e.md"), next);
}

TEST(CardIndexText, Lines) {
  TechCardFrontmatter fm;
  fm.title = "T";
  EXPECT_EQ(build_index_text("id", fm, ""), "技术卡片ID：id\n标题：T\n状态：candidate\n正文：\n");
  fm.site = "站";
  fm.task = "任务";
  fm.triggers = {"Login", "登录"};
  fm.tools = {"Ws", "Wo"};
  fm.preconditions = {"a", "b"};
  fm.description = "说明文字";
  fm.state = TechCardState::Stale;
  EXPECT_EQ(build_index_text("id", fm, "  body\n"),
            "技术卡片ID：id\n标题：T\n状态：stale\n站点：站\n任务：任务\n触发词：Login，登录\n工具：Ws，Wo\n"
            "前提：a；b\n说明：说明文字\n正文：\nbody");
}

TEST_F(CardPublishing, SweepRunsOncePerProcess) {
  ASSERT_TRUE(ensure_tech_cards_dirs(app_));
  write("published/s1.md", card_text("title: S1", "one"));
  write("published/s2.md", card_text("title: S2\nstate: replaced", "two"));
  write("published/s3.md", "broken");
  std::thread first([&] { run_tech_card_index_sweep_once(app_); });
  std::thread second([&] { run_tech_card_index_sweep_once(app_); });
  first.join();
  second.join();
  EXPECT_FALSE(rows("s1").empty());
  EXPECT_TRUE(rows("s2").empty());
  EXPECT_FALSE(rows(std::string(kBuiltinCardId)).empty());
  // Each card's text was embedded once: a second sweep does nothing.
  const size_t after_first = embedding_requests();
  write("published/s4.md", card_text("title: S4", "four"));
  run_tech_card_index_sweep_once(app_);
  EXPECT_EQ(embedding_requests(), after_first);
  EXPECT_TRUE(rows("s4").empty());
}

}  // namespace
}  // namespace kyv::tc
