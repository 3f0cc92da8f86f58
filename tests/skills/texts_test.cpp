// Drafts, publishing, version history, rollback, the editor's read and the
// prompt lookups with their fallbacks.
#include <gtest/gtest.h>

#include "core/utf8.h"
#include "fixture.h"

namespace kyv::skills {
namespace {

class SkillTexts : public testing::SkillsTest {
 protected:
  void SetUp() override {
    SkillsTest::SetUp();
    auto id = create_skill_for_role(app_, "analyst", "数据分析");
    ASSERT_TRUE(id) << id.error();
  }
  std::string error_of(const Result<void>& r) { return r ? std::string("ok") : r.error(); }
};

TEST_F(SkillTexts, BuiltinSkillsCannotBeEditedPublishedOrRolledBack) {
  EXPECT_EQ(error_of(save_skill_draft(app_, "rag/writer", "x")), "该 skill 不可编辑");
  EXPECT_EQ(error_of(publish_skill(app_, "rag/writer")), "内置技能不可编辑与发布，随应用版本自动更新");
  EXPECT_EQ(error_of(rollback_skill_version(app_, "rag/writer", "rag/writer_1.md")),
            "内置技能不可回滚，随应用版本自动更新");
  for (auto r : {save_skill_draft(app_, "nope", "x"), publish_skill(app_, "nope"),
                 rollback_skill_version(app_, "nope", "a.md")})
    EXPECT_EQ(error_of(r), "未知 skill_id");
  EXPECT_EQ(get_skill_versions(app_, "nope").error(), "未知 skill_id");
  EXPECT_EQ(get_skill_content(app_, "nope", false).error(), "未知 skill_id");
}

TEST_F(SkillTexts, DraftChecks) {
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {std::string(262144, 'a'), "ok"},
      {std::string(262145, 'a'), "内容超过长度上限"},
      {"  \n\t \n", "内容不能为空"},
      {"\u3000", "内容不能为空"},
      {"  body  \n", "ok"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(save_skill_draft(app_, "custom/analyst", c.content)), c.expected) << c.content.size();
    if (c.expected == "ok") EXPECT_EQ(read("drafts/custom/analyst.md"), c.content);  // stored untrimmed
  }
  EXPECT_EQ(read("drafts/custom/analyst.md"), "  body  \n");
}

TEST_F(SkillTexts, PublishArchivesAndRollbackRestores) {
  const std::string first = read("published/custom/analyst.md");
  EXPECT_EQ(first, "# 数据分析\n\n（自定义角色 skill，可在此编辑说明与行为规范。）");
  EXPECT_EQ(error_of(publish_skill(app_, "custom/analyst")), "无草稿可发布");
  EXPECT_FALSE(exists("history/custom"));

  ASSERT_TRUE(save_skill_draft(app_, "custom/analyst", "v2"));
  ASSERT_TRUE(publish_skill(app_, "custom/analyst", 1700000000));
  EXPECT_EQ(read("published/custom/analyst.md"), "v2");
  EXPECT_EQ(read("drafts/custom/analyst.md"), "v2");  // the draft stays
  EXPECT_EQ(read("history/custom/analyst_1700000000.md"), first);
  auto versions = get_skill_versions(app_, "custom/analyst");
  ASSERT_TRUE(versions) << versions.error();
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ((*versions)[0].path, "custom/analyst_1700000000.md");
  EXPECT_GT((*versions)[0].saved_at_secs, 0u);

  // Files of other skills in the same folder are not this skill's versions.
  write("history/custom/other_5.md", "x");
  write("history/custom/analyst_7.txt", "x");
  EXPECT_EQ(get_skill_versions(app_, "custom/analyst")->size(), 1u);

  ASSERT_TRUE(save_skill_draft(app_, "custom/analyst", "v3"));
  ASSERT_TRUE(publish_skill(app_, "custom/analyst", 1700000100));
  std::filesystem::last_write_time(root() / "history/custom/analyst_1700000000.md",
                                   std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  versions = get_skill_versions(app_, "custom/analyst");
  ASSERT_EQ(versions->size(), 2u);
  EXPECT_EQ((*versions)[0].path, "custom/analyst_1700000100.md");  // newest first

  for (const char* bad : {"../skill_manifest.json", "/etc/passwd", "custom/../../skill_manifest.json",
                          "custom/missing_1.md", "custom", ""}) {
    EXPECT_EQ(error_of(rollback_skill_version(app_, "custom/analyst", bad)), "历史文件不存在") << bad;
  }
  EXPECT_EQ(read("published/custom/analyst.md"), "v3");
  ASSERT_TRUE(rollback_skill_version(app_, "custom/analyst", "custom/analyst_1700000000.md"));
  EXPECT_EQ(read("published/custom/analyst.md"), first);
  EXPECT_EQ(read("drafts/custom/analyst.md"), "v3");
}

TEST_F(SkillTexts, VersionsWithoutHistoryFolder) {
  auto versions = get_skill_versions(app_, "custom/analyst");
  ASSERT_TRUE(versions);
  EXPECT_TRUE(versions->empty());
}

TEST_F(SkillTexts, ContentPrefersPublishedUnlessAskedForTheDraft) {
  ASSERT_TRUE(save_skill_draft(app_, "custom/analyst", "draft text"));
  EXPECT_EQ(*get_skill_content(app_, "custom/analyst", false), read("published/custom/analyst.md"));
  EXPECT_EQ(*get_skill_content(app_, "custom/analyst", true), "draft text");
  std::filesystem::remove(root() / "published/custom/analyst.md");
  EXPECT_EQ(*get_skill_content(app_, "custom/analyst", false), "draft text");
  std::filesystem::remove(root() / "drafts/custom/analyst.md");
  EXPECT_EQ(get_skill_content(app_, "custom/analyst", true).error(), "正文缺失");
  write("published/custom/analyst.md", std::string("\xff\xfe"));
  EXPECT_FALSE(get_skill_content(app_, "custom/analyst", false));
  EXPECT_FALSE(get_published_skill_text(app_, "custom/analyst"));
}

TEST_F(SkillTexts, PromptLookupFallsBackForBlankOrMissingTexts) {
  ASSERT_TRUE(seed_if_missing(app_));
  write("published/rag/sogou-web-search-fallback.md", " \n ");
  auto sogou = get_skill_text(app_, "rag/sogou-web-search-fallback");
  ASSERT_TRUE(sogou);
  EXPECT_EQ(*sogou, *builtin_fallback_text("rag/sogou-web-search-fallback"));
  EXPECT_EQ(sogou->rfind("# 搜狗网页搜索（SearXNG 未启用时）", 0), 0u);
  EXPECT_FALSE(get_skill_text(app_, "rag/writer"));  // no published file, no fallback
  EXPECT_FALSE(get_skill_text(app_, "unknown"));
  write("published/rag/agent-builder.md", "  own text ");
  EXPECT_EQ(get_skill_text(app_, "rag/agent-builder"), "  own text ");  // untrimmed
  EXPECT_EQ(get_published_skill_text(app_, "custom/analyst"), read("published/custom/analyst.md"));

  // A corrupt manifest never blocks prompt assembly.
  write("skill_manifest.json", "[");
  EXPECT_FALSE(get_published_skill_text(app_, "custom/analyst"));
  EXPECT_TRUE(get_skill_text(app_, "rag/chat-tool-assistant"));
}

TEST(SkillFallbacks, AreTheShippedSeedsWithTheirSections) {
  // The seeds as the program finds them (beside it, or in the source tree).
  auto seed = [](const std::string& file) { return builtin_seed_path(file).value_or("/nonexistent"); };
  for (const char* id : {"rag/agent-builder", "rag/chat-tool-assistant", "rag/sogou-web-search-fallback"}) {
    auto text = builtin_fallback_text(id);
    ASSERT_TRUE(text) << id;
    EXPECT_EQ(*text, kyv::testing::read_file(seed(std::string(id) + ".md"))) << id;
  }
  const std::pair<const char*, std::vector<std::string>> outlines[] = {
      {"rag/agent-builder.md",
       {"# 智能体创建助手", "## 工作流程（必须遵守）", "## MCP 探测（只读）", "## 追问原则（重要）", "## Io 用法",
        "## 配置原则", "## 对话风格", "`Ag_preview`", "`Ag_propose`", "`Ag_inspectMcp`", "开始创建", "cli-auto__",
        "[a-z0-9_-]+"}},
      {"rag/chat-tool-assistant.md", {"# 助手角色", "## 职责摘要", "`Ep`", "`Ec`", "`Eu`", "`D`", "`assistant`"}},
      {"rag/sogou-web-search-fallback.md",
       {"# 搜狗网页搜索（SearXNG 未启用时）", "## query", "## 必须遵守", "/web?query="}},
      {"rag/writer.md", {"## 图示选型", "`readStepIds`", "treeView-beta", "sankey-beta", "flowchart TD"}},
      {"rag/entity-manager.md", {"## 概念与实体", "## 人物卡片", "## 技术卡片", "## 文件与文件夹"}},
      {"rag/researcher.md", {"# "}},
      {"rag/summarizer.md", {"# "}},
  };
  for (const auto& [file, needles] : outlines) {
    const std::string text = kyv::testing::read_file(seed(file));
    for (const auto& needle : needles) EXPECT_NE(text.find(needle), std::string::npos) << file << ": " << needle;
  }
}

}  // namespace
}  // namespace kyv::skills
