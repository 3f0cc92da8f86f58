// The manifest, its built-in entries, the seed check, the skill list and the
// enabling and ordering settings.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.h"

namespace kyv::skills {
namespace {

using testing::SkillsTest;

const std::vector<std::string> kDefaultIds = {
    "rag/chat-tool-assistant", "rag/agent-builder", "rag/researcher",     "governance/entity-manager",
    "rag/summarizer",          "rag/writer",        "rag/sogou-web-search-fallback"};

TEST_F(SkillsTest, FreshDirectoryWithoutSeedsListsTheSevenDefaults) {
  auto rows = list_skills(app_);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 7u);
  for (uint32_t i = 0; i < 7; ++i) {
    const auto& row = (*rows)[i];
    EXPECT_EQ(row.skill_id, kDefaultIds[i]);
    EXPECT_EQ(row.order, i);
    EXPECT_FALSE(row.editable);
    EXPECT_TRUE(row.builtin);
    EXPECT_EQ(row.status, SkillContentStatus::MissingContent);
    EXPECT_EQ(row.enabled, i == 0) << row.skill_id;
  }
  for (const char* sub : {"published", "drafts", "history"}) EXPECT_TRUE(exists(sub)) << sub;
  const Json stored = Json::parse(read("skill_manifest.json"));
  ASSERT_EQ(stored.size(), 7u);
  EXPECT_EQ(stored[2]["editable"], true);  // rag/researcher as stored
  EXPECT_EQ(stored[3]["skill_id"], "governance/entity-manager");
  EXPECT_EQ(stored[3]["file_path"], "rag/entity-manager.md");
  EXPECT_EQ(stored[3]["editable"], true);
  EXPECT_FALSE(stored[0].contains("description"));
  EXPECT_EQ(stored[0].begin().key(), "skill_id");
  // Two-space indentation, no final line break.
  const std::string text = read("skill_manifest.json");
  EXPECT_EQ(text.rfind("[\n  {\n    \"skill_id\"", 0), 0u);
  EXPECT_NE(text.back(), '\n');
}

TEST_F(SkillsTest, ShippedSeedsAreCopiedOnceAndListedOk) {
  set_seed_dir_for_tests(std::nullopt);  // the seeds that ship with the program
  auto rows = list_skills(app_);
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& row : *rows) EXPECT_EQ(row.status, SkillContentStatus::Ok) << row.skill_id;
  EXPECT_EQ(read("published/rag/entity-manager.md").rfind("# ", 0), 0u);

  const auto before = file_times();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(list_skills(app_));
  EXPECT_EQ(file_times(), before);  // nothing rewritten

  // A published built-in text that drifted from its seed follows the seed again.
  write("published/rag/writer.md", "edited by hand");
  ASSERT_TRUE(seed_if_missing(app_));
  EXPECT_NE(read("published/rag/writer.md"), "edited by hand");
}

TEST_F(SkillsTest, LoadingRepairsBuiltinFieldsOnly) {
  struct Case {
    const char* name;
    std::string manifest;
    bool rewritten;
    std::vector<std::string> ids;
  };
  const std::string older_without_sogou =
      R"([{"skill_id":"rag/chat-tool-assistant","file_path":"rag/chat-tool-assistant.md","title":"RAG Chat Tool Assistant","builtin":true,"editable":false}])";
  const std::string edited_title =
      R"([{"skill_id":"rag/writer","file_path":"rag/writer.md","title":"My Writer","builtin":true,"description":"提纲与分章写作"}])";
  const std::string stray_description =
      R"([{"skill_id":"rag/chat-tool-assistant","file_path":"rag/chat-tool-assistant.md","title":"RAG Chat Tool Assistant","builtin":true,"description":"x"}])";
  const std::string custom =
      R"([{"skill_id":"custom/a","file_path":"custom/a.md","title":"A","extra":1}])";
  const Case cases[] = {
      {"older manifest", older_without_sogou, false, kDefaultIds},
      {"edited title", edited_title, true,
       {"rag/writer", "rag/chat-tool-assistant", "rag/agent-builder", "rag/researcher", "governance/entity-manager",
        "rag/summarizer", "rag/sogou-web-search-fallback"}},
      {"description the default lacks", stray_description, true, kDefaultIds},
      {"custom entry with defaults for the flags", custom, false,
       {"custom/a", "rag/chat-tool-assistant", "rag/agent-builder", "rag/researcher", "governance/entity-manager",
        "rag/summarizer", "rag/writer", "rag/sogou-web-search-fallback"}},
  };
  const auto defaults = default_manifest_entries();
  for (const Case& c : cases) {
    write("skill_manifest.json", c.manifest);
    auto entries = load_manifest(app_);
    ASSERT_TRUE(entries) << c.name << ": " << entries.error();
    EXPECT_EQ(manifest_ids(), c.ids) << c.name;
    EXPECT_EQ(read("skill_manifest.json") != c.manifest, c.rewritten) << c.name;
    for (const auto& e : *entries) {
      if (e.builtin) {
        EXPECT_FALSE(e.editable) << c.name;
        const auto* d = find_entry(defaults, e.skill_id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(e.title, d->title);
        EXPECT_EQ(e.description, d->description);
      } else {
        EXPECT_TRUE(e.editable);
        EXPECT_FALSE(e.description);
      }
    }
  }
}

TEST_F(SkillsTest, CorruptManifestFailsEverythingAndIsKept) {
  const std::pair<std::string, std::string> cases[] = {
      {R"([{"skill_id":"a","title":"A"}])", "missing field `file_path`"},
      {R"([{"skill_id":"a","file_path":"a.md","title":"A","title":"B"}])", "duplicate field `title`"},
      {"{", ""},
      {R"({"skill_id":"a"})", ""},
  };
  for (const auto& [text, expected] : cases) {
    write("skill_manifest.json", text);
    auto loaded = load_manifest(app_);
    ASSERT_FALSE(loaded) << text;
    if (!expected.empty()) {
      EXPECT_NE(loaded.error().find(expected), std::string::npos) << loaded.error();
    }
    EXPECT_FALSE(list_skills(app_));
    EXPECT_FALSE(seed_if_missing(app_));
    EXPECT_FALSE(skills_toggle(app_, "rag/writer", true));
    EXPECT_FALSE(skills_reorder(app_, {}));
    EXPECT_EQ(read("skill_manifest.json"), text);
  }
  EXPECT_FALSE(setting("skills.enabled"));
}

TEST_F(SkillsTest, OrderingAndEnabling) {
  ASSERT_TRUE(skills_toggle(app_, "rag/writer", true));
  EXPECT_EQ(setting("skills.enabled"), R"(["rag/chat-tool-assistant","rag/writer"])");
  ASSERT_TRUE(skills_toggle(app_, "rag/writer", true));  // already there: written again, unchanged
  EXPECT_EQ(setting("skills.enabled"), R"(["rag/chat-tool-assistant","rag/writer"])");
  auto unknown = skills_toggle(app_, "rag/nope", true);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "未知 skill_id");
  EXPECT_EQ(setting("skills.enabled"), R"(["rag/chat-tool-assistant","rag/writer"])");

  ASSERT_TRUE(doc_store::config_set(app_, "skills.enabled", R"(["ghost","rag/writer","rag/writer"])"));
  ASSERT_TRUE(skills_toggle(app_, "rag/writer", false));
  EXPECT_EQ(setting("skills.enabled"), R"(["ghost"])");  // every occurrence goes, unknown ids stay
  ASSERT_TRUE(doc_store::config_set(app_, "skills.enabled", R"({"not":"a list"})"));
  EXPECT_EQ(config_enabled_ids(app_), std::vector<std::string>{"rag/chat-tool-assistant"});

  ASSERT_TRUE(skills_reorder(app_, {"x", "rag/writer", "rag/writer"}));
  EXPECT_EQ(setting("skills.order"),
            R"(["rag/writer","rag/chat-tool-assistant","rag/agent-builder","rag/researcher",)"
            R"("governance/entity-manager","rag/summarizer","rag/sogou-web-search-fallback"])");
  auto rows = list_skills(app_);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().skill_id, "rag/writer");
  EXPECT_EQ(rows->front().order, 0u);
  EXPECT_EQ((*rows)[1].skill_id, "rag/chat-tool-assistant");

  ASSERT_TRUE(skills_reorder(app_, {}));
  rows = list_skills(app_);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().skill_id, "rag/chat-tool-assistant");
  EXPECT_EQ((*rows)[5].skill_id, "rag/writer");

  // A stored order that is not a list reads as none.
  ASSERT_TRUE(doc_store::config_set(app_, "skills.order", "garbage"));
  rows = list_skills(app_);
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->front().skill_id, "rag/chat-tool-assistant");
}

TEST_F(SkillsTest, StatusFollowsTheFiles) {
  ASSERT_TRUE(seed_if_missing(app_));
  write("drafts/rag/writer.md", "draft");
  write("published/rag/summarizer.md", "text");
  auto rows = list_skills(app_);
  ASSERT_TRUE(rows);
  for (const auto& row : *rows) {
    if (row.skill_id == "rag/writer") {
      EXPECT_EQ(decode::to_json(row).dump(),
                R"({"skill_id":"rag/writer","title":"Writer","file_path":"rag/writer.md","builtin":true,)"
                R"("editable":false,"enabled":false,"order":5,"has_published":false,"has_draft":true,)"
                R"("status":"draft_only"})");
    }
    if (row.skill_id == "rag/summarizer") {
      EXPECT_EQ(row.status, SkillContentStatus::Ok);
    }
  }
}

}  // namespace
}  // namespace kyv::skills
