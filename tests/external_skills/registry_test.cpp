// The external skill registry, its commands over the loopback IPC transport,
// the catalogue and GET /api/skills.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "core/managed_state.h"
#include "external_skills/external_skills.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::external_skills {
namespace {

namespace fs = std::filesystem;

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(router);
    register_routes(loopback.server(), app);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  fs::path data() const { return env.root() / "shell-data"; }
  std::string document() const { return kyv::testing::read_file(data() / "external_skills.json"); }
  void write_document(const std::string& text) const {
    kyv::testing::write_file(data() / "external_skills.json", text);
  }
  void write_skill(const std::string& directory, const std::string& text) const {
    kyv::testing::write_file(data() / "external_skills" / directory / "SKILL.md", text);
  }
  Json value(const std::string& command, const std::string& payload = "{}") {
    return loopback.value(command, payload);
  }
  std::string error(const std::string& command, const std::string& payload = "{}") {
    const Json answer = loopback.answer(command, payload);
    EXPECT_EQ(answer.value("ok", Json()), false) << answer.dump();
    return answer.value("error", Json("")).get<std::string>();
  }
  static std::string entry(const std::string& id, const std::string& dir, bool enabled = true,
                           const std::string& source = R"("zip")") {
    return R"({"id":")" + id + R"(","name":"N )" + id + R"(","description":"D","directory":")" + dir +
           R"(","source":)" + source + R"(,"enabled":)" + (enabled ? "true" : "false") +
           R"(,"installedAt":10,"updatedAt":20})";
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root() / "shell-data"};
  ManagedStates states;
  doc_store::AppHandle app{&shell, &states};
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(Registry, EmptyRegistryAndRepositories) {
  EXPECT_EQ(value("list_external_skills"), Json::array());
  EXPECT_EQ(value("get_skill_repos"), Json::array());
  EXPECT_EQ(error("toggle_external_skill", R"({"id":"x","enabled":true})"), "未找到 Skill 'x'");
  EXPECT_FALSE(fs::exists(data() / "external_skills.json"));

  EXPECT_EQ(value("add_skill_repo", R"({"owner":"acme","name":"tools","branch":"main"})"), nullptr);
  EXPECT_EQ(document(), "{\n  \"skills\": [],\n  \"repos\": [\n    {\n      \"owner\": \"acme\",\n      \"name\": "
                        "\"tools\",\n      \"branch\": \"main\",\n      \"enabled\": true\n    }\n  ]\n}");
  EXPECT_EQ(error("add_skill_repo", R"({"owner":"acme","name":"tools","branch":"dev"})"), "acme/tools 已存在");
  EXPECT_EQ(value("add_skill_repo", R"({"owner":"Acme","name":"tools","branch":"dev"})"), nullptr);
  const std::string before = document();
  EXPECT_EQ(error("remove_skill_repo", R"({"owner":"acme","name":"x"})"), "acme/x 不存在");
  EXPECT_EQ(document(), before);
  EXPECT_EQ(value("remove_skill_repo", R"({"owner":"acme","name":"tools"})"), nullptr);
  EXPECT_EQ(value("get_skill_repos").size(), 1u);
}

TEST_F(Registry, DocumentCodec) {
  write_document(R"({"skills":[)" + entry("a", "a") + "," +
                 entry("gh", "gh", true, R"({"github":{"owner":"o","repo":"r","branch":"b"}})") + "," +
                 entry("loc", "loc", true, R"({"local":null})") + R"(],"extra":1})");
  const Json listed = value("list_external_skills");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].dump(),
            R"({"id":"a","name":"N a","description":"D","directory":"a","source":"zip","enabled":true,)"
            R"("installedAt":10,"updatedAt":20,"contentHash":null})");
  EXPECT_EQ(listed[1]["source"].dump(), R"({"github":{"owner":"o","repo":"r","branch":"b"}})");
  EXPECT_EQ(listed[2]["source"], "local");

  const std::pair<std::string, std::string> broken[] = {
      {R"({"skills":[{"id":"a","name":"n","description":"d","directory":"a","source":"zip","installedAt":1,"updatedAt":1}]})",
       "missing field `enabled`"},
      {R"({"skills":[)" + entry("a", "a", true, R"("ftp")") + "]}", "unknown variant `ftp`"},
      {R"({"skills":[)" + entry("a", "a", true, R"({"github":{"owner":"o","owner":"p","repo":"r","branch":"b"}})") +
           "]}",
       "duplicate field `owner`"},
      {R"({"repos":[],"repos":[]})", "duplicate field `repos`"},
  };
  for (const auto& [text, expected] : broken) {
    write_document(text);
    const std::string err = error("list_external_skills");
    EXPECT_NE(err.find(expected), std::string::npos) << err;
    EXPECT_EQ(error("add_skill_repo", R"({"owner":"a","name":"b","branch":"c"})"), err);
    EXPECT_EQ(error("list_skill_catalog"), err);
    auto route = loopback.send("GET", "/api/skills", {}, false);
    EXPECT_EQ(route.status, 500);
    EXPECT_EQ(Json::parse(route.body), (Json{{"error", err}}));
    EXPECT_EQ(document(), text);
  }
}

TEST_F(Registry, ToggleShowUninstallAndRoleText) {
  write_document(R"({"skills":[)" + entry("s", "s") + "," + entry("dup", "s") + "," + entry("evil", "..") + "]}");
  write_skill("s", "---\nname: S\n---\n\n  Body text  \n");
  EXPECT_EQ(get_external_skill_content(app, "s"), "Body text");
  EXPECT_EQ(value("toggle_external_skill", R"({"id":"s","enabled":false})"), nullptr);
  EXPECT_EQ(value("list_external_skills")[0]["enabled"], false);
  EXPECT_EQ(value("list_external_skills")[0]["updatedAt"], 20);
  EXPECT_FALSE(get_external_skill_content(app, "s"));
  EXPECT_EQ(value("get_external_skill_readme", R"({"id":"s"})"), "---\nname: S\n---\n\n  Body text  \n");
  EXPECT_EQ(value("toggle_external_skill", R"({"id":"s","enabled":true})"), nullptr);
  EXPECT_EQ(get_external_skill_content(app, "s"), "Body text");
  EXPECT_EQ(error("get_external_skill_readme", R"({"id":"evil"})"), "SKILL.md 不存在");

  // A folder another entry names stays; an invalid directory deletes nothing.
  EXPECT_EQ(value("uninstall_external_skill", R"({"id":"dup"})"), nullptr);
  EXPECT_TRUE(fs::exists(data() / "external_skills" / "s" / "SKILL.md"));
  EXPECT_EQ(value("uninstall_external_skill", R"({"id":"evil"})"), nullptr);
  EXPECT_TRUE(fs::exists(data() / "external_skills.json"));
  EXPECT_EQ(value("list_external_skills").size(), 1u);
  fs::remove_all(data() / "external_skills" / "s");
  EXPECT_EQ(value("uninstall_external_skill", R"({"id":"s"})"), nullptr);  // folder gone by hand
  EXPECT_EQ(value("list_external_skills"), Json::array());
  EXPECT_EQ(error("uninstall_external_skill", R"({"id":"s"})"), "未找到 Skill 's'");
}

TEST(FrontMatter, Rule) {
  const std::pair<std::string, std::string> cases[] = {
      {"---", "---"},
      {"------", ""},
      {"---\nname: a---b\n---\nrest", "b\n---\nrest"},
      {"no front matter\n", "no front matter"},
      {" ---\nx\n---\ny", "---\nx\n---\ny"},
  };
  for (const auto& [text, body] : cases) EXPECT_EQ(strip_front_matter(text), body) << text;
}

TEST_F(Registry, CataloguePreviews) {
  auto route = loopback.send("GET", "/api/skills", {}, false);
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(route.body, "[]");
  write_document(R"({"skills":[)" + entry("six", "six") + "," + entry("long", "long", false) + "," +
                 entry("cn", "cn") + "," + entry("fm", "fm") + "," + entry("blank", "blank") + "," +
                 entry("gone", "gone") + "]}");
  write_skill("six", std::string(600, 'a'));
  write_skill("long", std::string(601, 'b'));
  std::string chinese;
  for (int i = 0; i < 601; ++i) chinese += "字";
  write_skill("cn", chinese);
  write_skill("fm", "---\nname: x\n---\n");
  write_skill("blank", " \n\t");
  const Json rows = value("list_skill_catalog");
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].dump(), R"({"id":"six","name":"N six","description":"D","directory":"six","contentPreview":")" +
                                std::string(600, 'a') + "\"}");
  EXPECT_EQ(rows[1]["contentPreview"], std::string(600, 'b') + "…");
  std::string cut;
  for (int i = 0; i < 600; ++i) cut += "字";
  EXPECT_EQ(rows[2]["contentPreview"], cut + "…");
  for (int i : {3, 4, 5}) EXPECT_EQ(rows[i]["contentPreview"], nullptr) << i;
  route = loopback.send("GET", "/api/skills", {}, false);
  EXPECT_EQ(route.status, 200);
  EXPECT_EQ(Json::parse(route.body), rows);
}

}  // namespace
}  // namespace kyv::external_skills
