// The card commands as the front end reaches them over the loopback IPC
// transport.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "fixture.h"
#include "support/loopback_ipc.h"

namespace kyv::tc {
namespace {

class CardCommands : public testing::CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }
  Json value(const std::string& command, const Json& payload) { return loopback.value(command, payload.dump()); }
  std::string error(const std::string& command, const Json& payload) {
    const Json answer = loopback.answer(command, payload.dump());
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).get<std::string>();
  }

  commands::Router router{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback{router, shell_};
};

TEST_F(CardCommands, CreateSaveReadAndList) {
  const Json rows = value("list_tech_cards", Json::object());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["confidence"].dump(), "0.76");
  EXPECT_EQ(rows[0]["lastVerifiedAt"], nullptr);

  EXPECT_EQ(value("create_tech_card", {{"params", {{"title", "Login Flow"}, {"cardId", nullptr}, {"extra", 1}}}}),
            "login-flow");
  EXPECT_EQ(error("create_tech_card", {{"params", {{"title", "x"}, {"cardId", ""}}}}), kEmptyCardId);
  EXPECT_NE(error("create_tech_card", {{"params", {{"site", "x"}}}}).find("missing field `title`"), std::string::npos);

  const std::string content = "\n" + testing::card_text("title: Login", "steps") + "\n\n";
  EXPECT_EQ(value("save_tech_card_draft", {{"cardId", "login-flow"}, {"content", content}}), nullptr);
  EXPECT_EQ(value("get_tech_card_content", {{"cardId", "login-flow"}, {"preferDraft", true}}), content);
  EXPECT_NE(error("get_tech_card_content", {{"cardId", "login-flow"}}).find("preferDraft"), std::string::npos);
  EXPECT_EQ(error("get_tech_card_content", {{"cardId", "a/b"}, {"preferDraft", false}}), kInvalidCardId);
  EXPECT_EQ(error("save_tech_card_draft", {{"cardId", "login-flow"}, {"content", "no front matter"}}),
            kNoOpeningDelimiter);

  // The stored text keeps its leading blank line, which the list does not
  // read as a card; without it the draft lists.
  EXPECT_EQ(value("list_tech_cards", Json::object())[0]["status"], "invalid_content");
  EXPECT_EQ(value("save_tech_card_draft", {{"cardId", "login-flow"}, {"content", content.substr(1)}}), nullptr);
  const Json after = value("list_tech_cards", Json::object());
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["title"], "Login");
  EXPECT_EQ(after[0]["status"], "draft_only");
}

}  // namespace
}  // namespace kyv::tc
