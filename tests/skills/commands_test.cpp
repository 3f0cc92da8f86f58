// The eight skill commands as the front end reaches them over the loopback
// IPC transport.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "fixture.h"
#include "support/loopback_ipc.h"

namespace kyv::skills {
namespace {

class SkillCommands : public testing::SkillsTest {
 protected:
  void SetUp() override {
    SkillsTest::SetUp();
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override {
    loopback.stop();
    SkillsTest::TearDown();
  }
  Json value(const std::string& command, const std::string& payload) { return loopback.value(command, payload); }
  std::string error(const std::string& command, const std::string& payload) {
    const Json answer = loopback.answer(command, payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).get<std::string>();
  }

  commands::Router router{&shell_, &states_};
  kyv::testing::LoopbackIpc loopback{router, shell_};
};

TEST_F(SkillCommands, EditPublishAndRollBackThroughTheCommands) {
  const Json rows = value("list_skills", "{}");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[0]["status"], "missing_content");
  EXPECT_EQ(value("skills_toggle", R"({"skillId":"rag/writer","enabled":true})"), nullptr);
  EXPECT_EQ(value("list_skills", "{}")[5]["enabled"], true);
  EXPECT_EQ(error("skills_toggle", R"({"skillId":"x","enabled":true})"), "未知 skill_id");
  EXPECT_EQ(value("skills_reorder", R"({"orderedIds":["rag/writer"]})"), nullptr);
  EXPECT_EQ(value("list_skills", "{}")[0]["skill_id"], "rag/writer");

  ASSERT_TRUE(create_skill_for_role(app_, "analyst", "数据分析"));
  EXPECT_EQ(value("save_skill_draft", R"({"skillId":"custom/analyst","content":"new text"})"), nullptr);
  EXPECT_EQ(value("get_skill_content", R"({"skillId":"custom/analyst","preferDraft":true})"), "new text");
  EXPECT_EQ(value("publish_skill", R"({"skillId":"custom/analyst"})"), nullptr);
  const Json versions = value("get_skill_versions", R"({"skillId":"custom/analyst"})");
  ASSERT_EQ(versions.size(), 1u);
  const std::string path = versions[0]["path"];
  EXPECT_EQ(path.rfind("custom/analyst_", 0), 0u);
  EXPECT_EQ(value("get_skill_content", R"({"skillId":"custom/analyst","preferDraft":false})"), "new text");
  EXPECT_EQ(value("rollback_skill_version",
                  Json{{"skillId", "custom/analyst"}, {"historyRelativePath", path}}.dump()),
            nullptr);
  EXPECT_EQ(value("get_skill_content", R"({"skillId":"custom/analyst","preferDraft":false})"),
            "# 数据分析\n\n（自定义角色 skill，可在此编辑说明与行为规范。）");
  EXPECT_EQ(error("rollback_skill_version", R"({"skillId":"custom/analyst","historyRelativePath":"../skill_manifest.json"})"),
            "历史文件不存在");
  EXPECT_EQ(error("save_skill_draft", R"({"skillId":"rag/writer","content":"x"})"), "该 skill 不可编辑");
  EXPECT_NE(error("save_skill_draft", R"({"skillId":"rag/writer"})").find("invalid args `content`"),
            std::string::npos);
}

}  // namespace
}  // namespace kyv::skills
