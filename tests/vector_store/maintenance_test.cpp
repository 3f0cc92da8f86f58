#include "commands/router.h"
#include "doc_store/doc_identities.h"
#include "fixture.h"
#include "memory_paths/memory_paths.h"
#include "support/loopback_ipc.h"
#include "vector_store/commands.h"
#include "vector_store/index_writer.h"
#include "vector_store/maintenance.h"
#include "vector_store/storage.h"

namespace kyv::vector_store {
namespace {

using testing::IndexDbTest;

TEST(MapRelPathAfterRepoint, Cases) {
  struct Case {
    const char* path;
    const char* old_path;
    const char* new_path;
    bool subtree;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"docs/a.md", "docs/a.md", "docs/b.md", false, "docs/b.md"},
      {"\\docs\\a.md", "docs/a.md", "x.md", false, "x.md"},
      {"docs/a.md.bak", "docs/a.md", "docs/b.md", false, std::nullopt},
      {"docs/x/a.md", "docs", "notes", true, "notes/x/a.md"},
      {"docs/x/a.md", "docs", "notes", false, std::nullopt},
      {"docs", "docs", "notes", true, "notes"},
      {"docs2/x.md", "docs", "notes", true, std::nullopt},
      {"Docs/y.md", "docs", "notes", true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(memory::map_rel_path_after_repoint(c.path, c.old_path, c.new_path, c.subtree), c.want) << c.path;
  EXPECT_EQ(memory::normalize_rel_path("///a//b/"), "a//b/");
  EXPECT_EQ(memory::normalize_rel_path("/"), "");
}

TEST(RepointChunkText, BothHeaderForms) {
  EXPECT_EQ(repoint_chunk_text("标题：docs/a.md\n\nbody", "docs/a.md", "n/a.md"), "标题：n/a.md\n\nbody");
  EXPECT_EQ(repoint_chunk_text("资料库：Lib\n标题：docs/a.md\n\nbody", "docs/a.md", "n/a.md"),
            "资料库：Lib\n标题：n/a.md\n\nbody");
  EXPECT_EQ(repoint_chunk_text("资料库：Lib\n标题：docs/other.md\n\nbody", "docs/a.md", "n/a.md"), std::nullopt);
  EXPECT_EQ(repoint_chunk_text("资料库：Lib", "docs/a.md", "n/a.md"), std::nullopt);
  EXPECT_EQ(repoint_chunk_text("plain body", "docs/a.md", "n/a.md"), std::nullopt);
  EXPECT_EQ(repoint_chunk_text("标题：docs/a.md\nbody", "docs/a.md", "n/a.md"), std::nullopt);
}

class MaintenanceTest : public IndexDbTest {
 protected:
  void TearDown() override {
    update_index_writer_hooks([](IndexWriterHooks& h) { h = {}; });
  }
  std::vector<std::string> paths_of(const std::string& source_id) {
    auto c = conn();
    auto stmt = c.prepare("SELECT path FROM chunks WHERE source_id = ?1 ORDER BY id");
    (void)stmt->bind_all(source_id);
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
};

TEST_F(MaintenanceTest, RemovePathsNormalisesAndStopsAtTheFirstFailure) {
  put("s", "docs/a.md", {"a"});
  put("s", "docs/b.md", {"b"});
  put("t", "docs/a.md", {"other source"});
  auto c = conn();
  ASSERT_TRUE(index::fingerprint_set(c, "s", "docs/a.md", "f"));
  std::vector<std::string> cards;
  update_index_writer_hooks([&](IndexWriterHooks& h) {
    h.delete_doc_semantic_card = [&](const AppHandle&, const std::string& s, const std::string& p) -> Result<void> {
      cards.push_back(s + ":" + p);
      return fail("card gone wrong");
    };
  });
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(rag_remove_paths(app_, "s", {"\\docs\\a.md"}));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("delete_doc_semantic_card docs/a.md: card gone wrong\n"), std::string::npos) << err;
  EXPECT_EQ(paths_of("s"), std::vector<std::string>{"docs/b.md"});
  EXPECT_EQ(paths_of("t").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 0);
  EXPECT_EQ(cards, std::vector<std::string>{"s:docs/a.md"});
  ASSERT_TRUE(rag_remove_paths(app_, "s", {}));

  // A failing row deletion ends the call; later paths stay.
  exec("CREATE TRIGGER refuse BEFORE DELETE ON chunks WHEN old.path = 'docs/b.md' BEGIN SELECT RAISE(ABORT, 'no'); END;");
  put("s", "c.md", {"c"});
  auto r = rag_remove_paths(app_, "s", {"docs/b.md", "c.md"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(paths_of("s"), (std::vector<std::string>{"docs/b.md", "c.md"}));
}

TEST_F(MaintenanceTest, RemoveBySourceTakesItsCardsOnly) {
  put("lib", "a.md", {"a"});
  put("other", "a.md", {"a"});
  put("__memory__", "semantic/d-1.md", {"card of lib"});
  put("__memory__", "semantic/d-2.md", {"card of other"});
  put("__memory__", "semantic/t-3.md", {"topic"});
  ASSERT_TRUE(doc_store::doc_card_source_register(app_, "semantic/d-1.md", "lib"));
  ASSERT_TRUE(doc_store::doc_card_source_register(app_, "semantic/d-2.md", "other"));
  auto c = conn();
  ASSERT_TRUE(index::fingerprint_set(c, "lib", "a.md", "f"));
  ASSERT_TRUE(rag_remove_by_source(app_, "lib"));
  EXPECT_TRUE(paths_of("lib").empty());
  EXPECT_EQ(paths_of("other").size(), 1u);
  EXPECT_EQ(paths_of("__memory__"), (std::vector<std::string>{"semantic/d-2.md", "semantic/t-3.md"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc_card_sources"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 1);
}

TEST_F(MaintenanceTest, RepointMovesRowsIdentitiesAndHeaders) {
  put("s", "docs/a.md", {"标题：docs/a.md\n\none", "资料库：Lib\n标题：docs/a.md\n\ntwo"});
  put("s", "docs/sub/b.md", {"no header"});
  put("s", "docs", {"标题：docs\n\nthe folder itself"});
  put("s", "docs2/x.md", {"标题：docs2/x.md\n\nx"});
  put("s", "Docs/y.md", {"标题：Docs/y.md\n\ny"});
  put("t", "docs/a.md", {"other source"});
  auto before = rows("s", "docs/a.md");
  ASSERT_TRUE(memory::doc_identity_for_path(app_, "s", "docs/a.md"));
  ASSERT_TRUE(memory::doc_identity_for_path(app_, "s", "docs2/x.md"));
  std::vector<std::string> patched;
  update_index_writer_hooks([&](IndexWriterHooks& h) {
    h.entity_repoint_doc_ids_after_rename = [](const AppHandle&, const std::string&, const std::string& o,
                                               const std::string& n, bool subtree) -> Result<uint32_t> {
      EXPECT_EQ(o, "docs");
      EXPECT_EQ(n, "notes/");
      EXPECT_TRUE(subtree);
      return 2u;
    };
    h.patch_doc_semantic_card_title = [&](const AppHandle&, const std::string& id, const std::string& o,
                                          const std::string& n) -> Result<bool> {
      patched.push_back(o + ">" + n);
      return fail("card file busy");
    };
  });
  ::testing::internal::CaptureStderr();
  auto counts = rag_repoint_after_rename(app_, "s", "\\docs", "notes/", true);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(counts) << counts.error();
  // "notes/" keeps its trailing slash: normalisation touches only the front.
  EXPECT_EQ(to_json(*counts).dump(),
            R"({"chunksUpdated":4,"identitiesUpdated":1,"entityFilesUpdated":2,"semanticCardsUpdated":0})");
  EXPECT_EQ(patched, std::vector<std::string>{"docs/a.md>notes//a.md"});
  EXPECT_NE(err.find("[rag_repoint] patch semantic card doc-"), std::string::npos) << err;
  EXPECT_EQ(paths_of("s"), (std::vector<std::string>{"notes//a.md", "notes//a.md", "notes//sub/b.md", "notes/",
                                                     "docs2/x.md", "Docs/y.md"}));
  EXPECT_EQ(paths_of("t"), std::vector<std::string>{"docs/a.md"});
}

TEST_F(MaintenanceTest, RepointKeepsIdsVectorsAndOffsets) {
  put("s", "docs/a.md", {"标题：docs/a.md\n\none", "资料库：Lib\n标题：docs/a.md\n\ntwo", "plain"});
  put("s", "docs/a.md.bak", {"标题：docs/a.md.bak\n\nbak"});
  put("s", "d%_x/a.md", {"percent"});
  put("s", "dAbx/a.md", {"not a literal match"});
  auto before = rows("s", "docs/a.md");
  ::testing::internal::CaptureStderr();
  auto counts = rag_repoint_after_rename(app_, "s", "docs/a.md", "docs/b.md", false);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(counts) << counts.error();
  EXPECT_EQ(counts->chunks_updated, 3u);
  EXPECT_EQ(err, fmt::format("[rag_repoint] chunk id={} 文本前缀与 path 不符，仅更新 path 列\n", before[2].id));
  auto after = rows("s", "docs/b.md");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[0].text, "标题：docs/b.md\n\none");
  EXPECT_EQ(after[1].text, "资料库：Lib\n标题：docs/b.md\n\ntwo");
  EXPECT_EQ(after[2].text, "plain");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(after[i].id, before[i].id);
    EXPECT_EQ(after[i].embedding, before[i].embedding);
    EXPECT_EQ(after[i].offset, before[i].offset);
  }
  EXPECT_EQ(rows("s", "docs/a.md.bak").size(), 1u);
  // The full-text index follows the rewritten text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH '\"docs/b.md\"'"), 2);

  // Wildcards in a folder name match literally.
  counts = rag_repoint_after_rename(app_, "s", "d%_x", "plain", true);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->chunks_updated, 1u);
  EXPECT_EQ(rows("s", "dAbx/a.md").size(), 1u);
}

TEST_F(MaintenanceTest, RepointFailureRollsBackAndEqualPathsTouchNothing) {
  put("s", "a.md", {"标题：a.md\n\none"});
  ASSERT_TRUE(memory::doc_identity_for_path(app_, "s", "a.md"));
  exec("CREATE TRIGGER refuse BEFORE UPDATE ON chunks BEGIN SELECT RAISE(ABORT, 'locked row'); END;");
  auto r = rag_repoint_after_rename(app_, "s", "a.md", "b.md", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "locked row");
  EXPECT_EQ(count("SELECT COUNT(*) FROM doc_identities WHERE latest_path = 'a.md'"), 1);

  // Equal after normalisation: zeros, and the database is never opened.
  doc_store::DB_IMPORT_HOLD = true;
  auto same = rag_repoint_after_rename(app_, "s", "\\a.md", "/a.md", true);
  doc_store::DB_IMPORT_HOLD = false;
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(to_json(*same).dump(),
            R"({"chunksUpdated":0,"identitiesUpdated":0,"entityFilesUpdated":0,"semanticCardsUpdated":0})");
}

TEST_F(MaintenanceTest, ClearRepairsADamagedIndexThenRebuilds) {
  for (int i = 0; i < 30; ++i) put("s", fmt::format("f{}.md", i), {fmt::format("text number {} of the library", i)});
  auto c = conn();
  ASSERT_TRUE(index::fingerprint_set(c, "s", "f1.md", "f"));
  // Zeroed totals: every per-row delete of the full-text index is refused as
  // malformed, on any connection.
  exec("UPDATE chunks_fts_data SET block = zeroblob(25) WHERE id = 1");
  ::testing::internal::CaptureStderr();
  auto r = rag_clear_all_chunks(app_);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error() << err;
  EXPECT_NE(err.find("[rag_clear_all_chunks] DELETE chunks hit malformed DB, repairing chunks_fts and retrying: "
                     "database disk image is malformed\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[rag_clear_all_chunks] DELETE chunks still malformed after FTS repair, rebuilding chunks "
                     "table: "),
            std::string::npos)
      << err;
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM file_index_meta"), 1);
  put("s", "new.md", {"fresh"});
  EXPECT_EQ(rows("s", "new.md")[0].id, 1);
}

TEST_F(MaintenanceTest, ClearErrorTexts) {
  auto malformed = [](sqlite::Connection&) -> Result<void> { return fail("database disk image is malformed"); };
  auto locked = [](sqlite::Connection&) -> Result<void> { return fail("database is locked"); };
  auto fine = [](sqlite::Connection&) -> Result<void> { return ok(); };
  struct Case {
    std::vector<std::function<Result<void>(sqlite::Connection&)>> deletes;
    std::function<Result<void>(sqlite::Connection&)> repair, rebuild;
    std::optional<std::string> want_error;
  };
  const std::vector<Case> cases = {
      {{locked}, fine, fine, "database is locked"},
      {{malformed}, locked, fine, "clear chunks failed (malformed); repair chunks_fts failed: database is locked"},
      {{malformed, locked}, fine, fine, "clear chunks failed after repairing chunks_fts: database is locked"},
      {{malformed, malformed}, fine, locked,
       "clear chunks failed after repairing chunks_fts: database disk image is malformed; rebuild chunks table "
       "failed: database is locked"},
      {{malformed, fine}, fine, locked, std::nullopt},
      {{malformed, malformed}, fine, fine, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    size_t calls = 0, rebuilds = 0;
    ClearChunksSteps steps;
    steps.delete_all = [&](sqlite::Connection& conn) { return c.deletes.at(calls++)(conn); };
    steps.repair_fts = c.repair;
    steps.rebuild = [&](sqlite::Connection& conn) {
      ++rebuilds;
      return c.rebuild(conn);
    };
    ::testing::internal::CaptureStderr();
    auto r = rag_clear_all_chunks(app_, steps);
    (void)::testing::internal::GetCapturedStderr();
    if (c.want_error) {
      ASSERT_FALSE(r) << i;
      EXPECT_EQ(r.error(), *c.want_error) << i;
    } else {
      EXPECT_TRUE(r) << i;
    }
    EXPECT_EQ(calls, c.deletes.size()) << i;
    EXPECT_LE(rebuilds, 1u) << i;
  }
}

class MaintenanceIpcTest : public IndexDbTest {
 protected:
  MaintenanceIpcTest() : router_(&shell_, &states_), loopback_(router_, shell_) { register_commands(router_); }
  void SetUp() override {
    IndexDbTest::SetUp();
    ASSERT_TRUE(loopback_.start());
  }
  Json answer(const std::string& name, const Json& args) {
    return loopback_.answer(name, args.dump(), std::chrono::seconds(20));
  }
  commands::Router router_;
  kyv::testing::LoopbackIpc loopback_;
};

TEST_F(MaintenanceIpcTest, CommandsOverIpc) {
  put("s", "docs/a.md", {"标题：docs/a.md\n\none", "资料库：L\n标题：docs/a.md\n\ntwo"});
  put("s", "docs2/x.md", {"x"});
  put("s", "Docs/y.md", {"y"});
  ASSERT_TRUE(memory::doc_identity_for_path(app_, "s", "docs/a.md"));
  Json r = answer("rag_repoint_after_rename", {{"sourceId", "s"},
                                              {"oldRelativePath", "docs"},
                                              {"newRelativePath", "notes"},
                                              {"repointDirectorySubtree", true}});
  EXPECT_EQ(r.dump(), R"({"ok":true,"value":{"chunksUpdated":2,"identitiesUpdated":1,"entityFilesUpdated":0,)"
                      R"("semanticCardsUpdated":0}})");
  EXPECT_EQ(rows("s", "notes/a.md")[1].text, "资料库：L\n标题：notes/a.md\n\ntwo");
  // Absent or null subtree flag means a file rename.
  r = answer("rag_repoint_after_rename", {{"sourceId", "s"},
                                         {"oldRelativePath", "notes"},
                                         {"newRelativePath", "x"},
                                         {"repointDirectorySubtree", nullptr}});
  EXPECT_EQ(r["value"]["chunksUpdated"], 0);
  r = answer("rag_repoint_after_rename", {{"sourceId", "s"}, {"oldRelativePath", 5}, {"newRelativePath", "x"}});
  EXPECT_EQ(r["ok"], false);

  EXPECT_EQ(answer("rag_remove_paths", {{"sourceId", "s"}, {"paths", {"\\notes\\a.md"}}}).dump(),
            R"({"ok":true,"value":null})");
  EXPECT_TRUE(rows("s", "notes/a.md").empty());
  EXPECT_EQ(answer("rag_remove_by_source", {{"sourceId", "s"}})["value"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE source_id = 's'"), 0);
  put("t", "z.md", {"z"});
  EXPECT_EQ(answer("rag_clear_all_chunks", Json::object()).dump(), R"({"ok":true,"value":null})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 0);
}

}  // namespace
}  // namespace kyv::vector_store
