// Custom role skills and plug-in skills, and the link-free folder copy.
#include <gtest/gtest.h>

#include "fixture.h"

namespace kyv::skills {
namespace {

namespace fs = std::filesystem;
using testing::SkillsTest;

TEST_F(SkillsTest, RoleSkillLifeCycle) {
  auto id = create_skill_for_role(app_, "analyst", "数据分析");
  ASSERT_TRUE(id) << id.error();
  EXPECT_EQ(*id, "custom/analyst");
  EXPECT_EQ(read("published/custom/analyst.md"), "# 数据分析\n\n（自定义角色 skill，可在此编辑说明与行为规范。）");
  const Json stored = Json::parse(read("skill_manifest.json"));
  EXPECT_EQ(stored.back().dump(),
            R"({"skill_id":"custom/analyst","file_path":"custom/analyst.md","title":"数据分析","builtin":false,"editable":true})");
  auto again = create_skill_for_role(app_, "analyst", "x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "该角色对应的 skill 已存在");

  ASSERT_TRUE(save_skill_draft(app_, "custom/analyst", "d"));
  ASSERT_TRUE(publish_skill(app_, "custom/analyst", 42));
  auto removed = remove_custom_skill_for_role(app_, "analyst");
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(exists("published/custom/analyst.md"));
  EXPECT_FALSE(exists("drafts/custom/analyst.md"));
  EXPECT_TRUE(exists("history/custom/analyst_42.md"));
  EXPECT_EQ(manifest_ids().size(), 7u);

  const auto before = file_times();
  auto none = remove_custom_skill_for_role(app_, "analyst");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(file_times(), before);  // manifest not saved
}

TEST_F(SkillsTest, RoleSkillFilesOutsideCustomStay) {
  ASSERT_TRUE(seed_if_missing(app_));
  write("published/secret.md", "keep");
  write("published/custom/x.md", "keep too");
  for (const char* path : {"custom/../secret.md", "secret.md", "/tmp/x.md", "custom/./x.md"}) {
    auto manifest = *load_manifest(app_);
    manifest.push_back({"custom/bad", path, "Bad", false, true, std::nullopt});
    ASSERT_TRUE(save_manifest(app_, manifest));
    auto removed = remove_custom_skill_for_role(app_, "bad");
    ASSERT_TRUE(removed && *removed) << path;
    EXPECT_EQ(read("published/secret.md"), "keep") << path;
    EXPECT_EQ(read("published/custom/x.md"), "keep too") << path;
  }
}

class PluginSkills : public SkillsTest {
 protected:
  fs::path package() const { return env_.root() / "package" / "skills"; }
  void SetUp() override {
    SkillsTest::SetUp();
    kyv::testing::write_file(package() / "guide.md", "# Guide");
    kyv::testing::write_file(package() / "notes.txt", "notes");
    kyv::testing::write_file(package() / "sub" / "deep.md", "# Deep");
    kyv::testing::write_file(package() / "twice.md.md", "# Twice");
  }
};

TEST_F(PluginSkills, IngestCopiesFilesAndRegistersMarkdown) {
  ASSERT_TRUE(ingest_plugin_skills_dir(app_, "my.plugin", package()));
  EXPECT_EQ(read("published/plugins/my_plugin/notes.txt"), "notes");
  auto manifest = *load_manifest(app_);
  std::map<std::string, SkillManifestEntry> plugin;
  for (const auto& e : manifest)
    if (e.skill_id.starts_with("plugin/")) plugin[e.skill_id] = e;
  ASSERT_EQ(plugin.size(), 3u);
  const auto& guide = plugin.at("plugin/my_plugin/plugins/my_plugin/guide");
  EXPECT_EQ(guide.file_path, "plugins/my_plugin/guide.md");
  EXPECT_EQ(guide.title, "plugin:my_plugin/plugins/my_plugin/guide");
  EXPECT_EQ(guide.description, "from plugin zip (my.plugin)");
  EXPECT_TRUE(guide.editable);
  EXPECT_FALSE(guide.builtin);
  EXPECT_EQ(plugin.at("plugin/my_plugin/plugins/my_plugin/sub/deep").file_path, "plugins/my_plugin/sub/deep.md");
  EXPECT_TRUE(plugin.count("plugin/my_plugin/plugins/my_plugin/twice"));

  // Again: files refreshed, entries untouched and not repeated.
  kyv::testing::write_file(package() / "guide.md", "# Guide 2");
  ASSERT_TRUE(ingest_plugin_skills_dir(app_, "my.plugin", package()));
  EXPECT_EQ(read("published/plugins/my_plugin/guide.md"), "# Guide 2");
  EXPECT_EQ(load_manifest(app_)->size(), manifest.size());

  // Multi-byte characters become one "_" each, as the plug-in data folder does.
  ASSERT_TRUE(ingest_plugin_skills_dir(app_, "插件", package()));
  EXPECT_TRUE(exists("published/plugins/__/guide.md"));

  ASSERT_TRUE(remove_plugin_skills(app_, "my.plugin"));
  EXPECT_FALSE(exists("published/plugins/my_plugin"));
  for (const auto& id : manifest_ids()) EXPECT_FALSE(id.starts_with("plugin/my_plugin/")) << id;
  EXPECT_TRUE(exists("published/plugins/__/guide.md"));
  fs::remove_all(root() / "published/plugins/__");
  ASSERT_TRUE(remove_plugin_skills(app_, "插件"));  // folder already gone: entries still removed
  EXPECT_EQ(manifest_ids().size(), 7u);
}

TEST_F(PluginSkills, LinksAreNeverFollowed) {
  const fs::path outside = env_.root() / "outside";
  kyv::testing::write_file(outside / "id_rsa.md", "private");
  fs::create_directory_symlink(outside, package() / "ssh");
  fs::create_symlink(outside / "id_rsa.md", package() / "key.md");
  ASSERT_TRUE(ingest_plugin_skills_dir(app_, "p", package()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "published/plugins/p/ssh")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "published/plugins/p/key.md")));
  EXPECT_TRUE(exists("published/plugins/p/guide.md"));
  for (const auto& id : manifest_ids()) EXPECT_EQ(id.find("id_rsa"), std::string::npos);
  EXPECT_EQ(fs::status(root() / "published/plugins/p/guide.md").permissions() & fs::perms::all,
            fs::perms(0644));

  // A source that is itself a link copies nothing.
  const fs::path linked = env_.root() / "linked-skills";
  fs::create_directory_symlink(package(), linked);
  ASSERT_TRUE(ingest_plugin_skills_dir(app_, "q", linked));
  EXPECT_FALSE(exists("published/plugins/q/guide.md"));
}

}  // namespace
}  // namespace kyv::skills
