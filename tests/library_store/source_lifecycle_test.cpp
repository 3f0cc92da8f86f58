#include "vector_store/source_lifecycle.h"

#include "../doc_store/fixture.h"
#include "doc_store/doc_identities.h"
#include "doc_store/settings.h"
#include "vector_store/index_writer.h"

namespace kyv::library_source_lifecycle {
namespace {

namespace fs = std::filesystem;
using kyv::testing::write_file;

TEST(LegacyAliasId, MatchesTheOldPathHash) {
  struct Case {
    const char* path;
    const char* id;
  };
  for (const Case& c : {Case{"/a", "local-612"}, Case{"/Users/me/Documents/Notes", "local-18588357"},
                        Case{"", "local-0"}})
    EXPECT_EQ(legacy_alias_id(c.path), c.id) << c.path;
  // A character above U+FFFF counts as its two UTF-16 units.
  EXPECT_EQ(legacy_alias_id("\xF0\x9F\x98\x80"), fmt::format("local-{:x}", 0xD83Du * 31 + 0xDE00u));
}

TEST(PlanDigest, ReproducesTheReferenceVector) {
  LibrarySourceCleanupPlan plan;
  plan.alias_source_id = "local-612";
  plan.canonical_source_id = "local-07d66707b49cd92d";
  plan.normalized_path = "/a";
  plan.raw_chunks = 3;
  plan.fingerprint_rows = 2;
  plan.matching_paths = {"x.md"};
  plan.reindex_paths = {"y.md"};
  EXPECT_EQ(plan_digest(plan, {{"x.md", "f1"}, {"y.md", "f2"}}, {{"x.md", "f1"}}), "e088c19c547062c8");
  plan.matching_paths = {"a.md", "b.md"};
  EXPECT_NE(plan_digest(plan, {{"x.md", "f1"}, {"y.md", "f2"}}, {{"x.md", "f1"}}), "e088c19c547062c8");
}

class LifecycleTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doc_store::init_app_data(app_));
    folder_ = env_.root() / "lib";
    alias_ = legacy_alias_id(folder_.string());
    canonical_ = library_sources::derived_source_id(folder_.string());
    write_file(folder_ / "same.md", "s");
    write_file(folder_ / "changed.md", "c");
    write_file(folder_ / "dir/inner.md", "i");
    write_file(env_.root() / "outside.md", "o");
    fs::create_symlink(env_.root() / "outside.md", folder_ / "link-out.md");
    fs::create_symlink(folder_ / "same.md", folder_ / "link-in.md");
    ASSERT_TRUE(doc_store::config_set(
        app_, library_sources::kSourcesKey,
        library_sources::to_json(std::vector<library_sources::DeskLibrarySource>{
                                     {canonical_, "Lib", folder_.string(), std::string("local")}})
            .dump()));
    exec(fmt::format("INSERT INTO chunks (source_id, path, text) VALUES "
                     "('{0}', 'same.md', 't'), ('{0}', 'changed.md', 't'), ('{0}', 'gone.md', 't'), "
                     "('{0}', '../outside.md', 't'), ('{0}', './same.md', 't'), ('{0}', 'dir', 't'), "
                     "('{0}', 'link-out.md', 't'), ('{0}', 'link-in.md', 't'), ('{0}', NULL, 't'), "
                     "('{1}', 'same.md', 't'), ('__memory__', 'cards/a.md', 'v'), ('__memory__', 'cards/b.md', 'v')",
                     alias_, canonical_));
    exec(fmt::format("INSERT INTO file_index_meta VALUES ('{0}', 'same.md', 'f1', 1), ('{0}', 'changed.md', 'old', 1), "
                     "('{1}', 'same.md', 'f1', 1), ('{1}', 'changed.md', 'new', 1)",
                     alias_, canonical_));
    exec(fmt::format("INSERT INTO doc_card_sources VALUES ('cards/a.md', '{}'), ('cards/b.md', 'other')", alias_));
    exec(fmt::format("INSERT INTO doc_identities (id, source_id, original_path, latest_path, created_at, updated_at) "
                     "VALUES ('doc1', '{}', 'same.md', 'same.md', 1, 1)",
                     alias_));
  }
  void TearDown() override {
    vector_store::update_index_writer_hooks([](vector_store::IndexWriterHooks& h) { h = {}; });
  }
  void exec(const std::string& sql) {
    auto conn = db_conn(app_);
    auto r = conn->exec(sql);
    ASSERT_TRUE(r) << r.error();
  }
  int64_t count(const std::string& sql) { return **db_conn(app_)->query_int64(sql); }
  LibrarySourceCleanupPlan only_plan() {
    auto plans = cleanup_plans(app_);
    EXPECT_TRUE(plans) << plans.error();
    EXPECT_EQ(plans->size(), 1u);
    return plans->at(0);
  }

  fs::path folder_;
  std::string alias_, canonical_;
};

TEST_F(LifecycleTest, PlanClassifiesEveryAliasPath) {
  auto plan = only_plan();
  EXPECT_EQ(plan.alias_source_id, alias_);
  EXPECT_EQ(plan.canonical_source_id, canonical_);
  EXPECT_EQ(plan.raw_chunks, 9u);
  EXPECT_EQ(plan.fingerprint_rows, 2u);
  EXPECT_EQ(plan.matching_paths, std::vector<std::string>{"same.md"});
  EXPECT_EQ(plan.reindex_paths, (std::vector<std::string>{"changed.md", "link-in.md"}));
  EXPECT_EQ(plan.obsolete_paths,
            (std::vector<std::string>{"../outside.md", "./same.md", "dir", "gone.md", "link-out.md"}));
  EXPECT_TRUE(plan.safe_to_apply);
  EXPECT_EQ(only_plan().plan_digest, plan.plan_digest);  // stable without changes

  fs::remove_all(folder_);
  auto moved = only_plan();
  EXPECT_FALSE(moved.safe_to_apply);
  EXPECT_TRUE(moved.reindex_paths.empty());
  EXPECT_NE(moved.plan_digest, plan.plan_digest);
}

TEST_F(LifecycleTest, NoPlanWithoutAliasChunksOrWhenTheAliasIsConfigured) {
  exec(fmt::format("DELETE FROM chunks WHERE source_id = '{}'", alias_));
  EXPECT_TRUE(cleanup_plans(app_)->empty());  // file_index_meta rows alone make no plan
  exec(fmt::format("INSERT INTO chunks (source_id, path) VALUES ('{}', 'x.md')", alias_));
  ASSERT_TRUE(doc_store::config_set(
      app_, library_sources::kSourcesKey,
      fmt::format(R"([{{"id":"{}","label":"L","path":"{}"}}])", alias_, folder_.string())));
  EXPECT_TRUE(cleanup_plans(app_)->empty());
}

TEST_F(LifecycleTest, ApplyRefusesStalePlansAndNeedsTheIndexWriterForReindexPaths) {
  auto plan = only_plan();
  exec(fmt::format("INSERT INTO chunks (source_id, path) VALUES ('{}', 'same.md')", alias_));
  EXPECT_EQ(desk_library_source_cleanup_apply(app_, alias_, canonical_, plan.plan_digest).error(),
            "cleanup plan 已变化或当前不安全，请重新生成计划");
  EXPECT_EQ(desk_library_source_cleanup_apply(app_, "local-nope", canonical_, plan.plan_digest).error(),
            "cleanup candidate 不存在或已失效");
  // Re-indexing is needed but not available: a clean failure, nothing deleted.
  plan = only_plan();
  EXPECT_EQ(desk_library_source_cleanup_apply(app_, alias_, canonical_, plan.plan_digest).error(),
            "indexing is not available in this build");
  EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM chunks WHERE source_id = '{}'", alias_)), 10);

  // An index writer that brings only changed.md in line: link-in.md still
  // differs from the alias index, so the re-check refuses.
  vector_store::update_index_writer_hooks([this](vector_store::IndexWriterHooks& h) {
    h.index_file = [this](const doc_store::AppHandle&, const fs::path&, const std::string& rel,
                          const std::string& source) -> Result<void> {
      exec(fmt::format("INSERT OR REPLACE INTO file_index_meta VALUES ('{}', '{}', '{}', 2)", source, rel,
                       rel == "changed.md" ? "old" : "x"));
      return ok();
    };
  });
  EXPECT_EQ(desk_library_source_cleanup_apply(app_, alias_, canonical_, plan.plan_digest).error(),
            "仍有 1 个路径未完成 canonical 重索引，拒绝清理");
}

TEST_F(LifecycleTest, ApplyDeletesAliasRowsInOneGoAndRecordsTheAlias) {
  vector_store::update_index_writer_hooks([this](vector_store::IndexWriterHooks& h) {
    h.index_file = [this](const doc_store::AppHandle&, const fs::path& folder, const std::string& rel,
                          const std::string& source) -> Result<void> {
      EXPECT_EQ(folder, folder_);
      std::string fp = rel == "changed.md" ? "old" : "";
      exec(fmt::format("INSERT OR REPLACE INTO file_index_meta VALUES ('{}', '{}', '{}', 2)", source, rel, fp));
      exec(fmt::format("INSERT OR REPLACE INTO file_index_meta VALUES ('{}', '{}', '{}', 2)", alias_, rel, fp));
      return ok();
    };
  });
  auto plan = only_plan();
  auto r = desk_library_source_cleanup_apply(app_, alias_, canonical_, plan.plan_digest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(to_json(*r).dump(),
            fmt::format(R"({{"aliasSourceId":"{}","canonicalSourceId":"{}","deletedChunks":9,"deletedFileIndexRows":3,)"
                        R"("deletedDocCardVectors":1,"deletedDocCardRegistrations":1,"preservedDocIdentities":1,)"
                        R"("reindexedPaths":2,"alreadyApplied":false}})",
                        alias_, canonical_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE path = 'cards/b.md'"), 1);  // another source's card stays
  auto identity = doc_store::doc_identity_get_by_id(app_, "doc1");
  ASSERT_TRUE(identity && *identity);
  EXPECT_EQ((*identity)->first, canonical_);
  EXPECT_EQ((*identity)->second, "same.md");

  auto again = desk_library_source_cleanup_apply(app_, alias_, canonical_, "whatever");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->already_applied);
  EXPECT_EQ(again->deleted_chunks, 0u);
  EXPECT_EQ(again->canonical_source_id, canonical_);
}

TEST_F(LifecycleTest, RemovingASourceDeletesItsRowsAndClearsTheDefaultWriter) {
  exec(fmt::format("UPDATE chunks SET source_id = '{0}' WHERE source_id = '{1}';"
                   "UPDATE doc_card_sources SET source_id = '{0}' WHERE source_id = '{1}';"
                   "INSERT INTO ai_config (key, value) VALUES ('ai_learning.{0}', '1'), ('{2}', '{0}')",
                   canonical_, alias_, library_sources::kDefaultWriterKey));
  EXPECT_EQ(desk_library_source_remove(app_, "nope").error(), "资料库 source 不存在");
  auto r = desk_library_source_remove(app_, canonical_);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->sources.empty());
  EXPECT_EQ(r->cleanup.deleted_chunks, 10u);
  EXPECT_EQ(r->cleanup.deleted_doc_card_vectors, 1u);
  EXPECT_EQ(r->cleanup.preserved_doc_identities, 0u);
  EXPECT_FALSE(r->cleanup.canonical_source_id);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_config WHERE key LIKE 'ai_learning.%' OR key = 'desk.default_writer_source_id'"),
            0);
  EXPECT_EQ(**doc_store::get_ai_config(app_, library_sources::kSourcesKey), "[]");
}

TEST_F(LifecycleTest, IdentitiesAndCardRegistrations) {
  EXPECT_EQ(*doc_store::doc_identity_get_by_id(app_, "none"), std::nullopt);
  exec("INSERT INTO library_source_aliases VALUES ('A', 'B', '/p', 'r', 0), ('B', 'C', '/p', 'r', 0)");
  exec("INSERT INTO doc_identities VALUES ('d2', 'A', 'o.md', 'n.md', 1, 1)");
  EXPECT_EQ((*doc_store::doc_identity_get_by_id(app_, "d2"))->first, "B");  // one step only

  ASSERT_TRUE(doc_store::doc_card_source_register(app_, "c.md", "S1"));
  ASSERT_TRUE(doc_store::doc_card_source_register(app_, "c.md", "S2"));
  EXPECT_TRUE(doc_store::doc_card_source_list_paths_by_source(app_, "S1")->empty());
  EXPECT_EQ(*doc_store::doc_card_source_list_paths_by_source(app_, "S2"), std::vector<std::string>{"c.md"});
  ASSERT_TRUE(doc_store::doc_card_source_remove_by_path(app_, "never"));
  ASSERT_TRUE(doc_store::doc_card_source_remove_by_source(app_, "s2"));  // case matters
  EXPECT_EQ(doc_store::doc_card_source_list_paths_by_source(app_, "S2")->size(), 1u);
}

}  // namespace
}  // namespace kyv::library_source_lifecycle
