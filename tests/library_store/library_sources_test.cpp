#include "doc_store/library_sources.h"

#include "../doc_store/fixture.h"
#include "doc_store/settings.h"
#include "events.h"
#include "fs_watch/fs_watch.h"

namespace kyv::library_sources {
namespace {

namespace fs = std::filesystem;
using kyv::library_store_test::EventLog;
using kyv::testing::write_file;

class SourcesTest : public doc_store::testing::StoreTest {
 protected:
  void SetUp() override { ASSERT_TRUE(doc_store::init_app_data(app_)); }
  void TearDown() override { release_all_source_watchers(); }
  DeskLibrarySource src(std::string id, std::string label, std::string path,
                        std::optional<std::string> type = std::nullopt) {
    return DeskLibrarySource{std::move(id), std::move(label), std::move(path), std::move(type)};
  }
};

TEST(SourceIds, DerivedIdIsFnv1aOfTheNormalisedPath) {
  EXPECT_EQ(derived_source_id("/a"), "local-07d66707b49cd92d");
  EXPECT_EQ(normalize_path_str("  C:\\docs\\notes\\// "), "C:/docs/notes");
  EXPECT_EQ(normalize_path_str("///"), "");
}

TEST(SourceNormalisation, DropsDuplicatesAndBlankPathsAndFillsDefaults) {
  auto out = normalize_sources({
      {" id1 ", " L1 ", "/data/lib/", std::nullopt},
      {"id2", "other", "/data/lib", std::string("local")},
      {"id3", "x", "/", std::nullopt},
      {"", "", "/data/Notes", std::string("")},
  });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(to_json(out[0]).dump(), R"({"id":"id1","label":"L1","path":"/data/lib","sourceType":"local"})");
  EXPECT_EQ(out[1].id, derived_source_id("/data/Notes"));
  EXPECT_EQ(out[1].label, "Notes");
  EXPECT_EQ(out[1].source_type, "");  // an empty type stays empty
}

TEST_F(SourcesTest, SavingKeepsTheStoredIdOfAFolderAndTheDefaultWriterMustExist) {
  fs::path a = env_.root() / "a";
  fs::create_directories(a);
  auto saved = desk_library_sources_set(app_, {src("caller-id", "A", a.string() + "/")});
  ASSERT_TRUE(saved) << saved.error();
  const std::string id = derived_source_id(a.string());
  EXPECT_EQ((*saved)[0].id, id);
  auto again = desk_library_sources_set(app_, {src("other-id", "A2", a.string())});
  EXPECT_EQ((*again)[0].id, id);
  auto stored = doc_store::get_ai_config(app_, kSourcesKey);
  EXPECT_EQ(**stored, fmt::format(R"([{{"id":"{}","label":"A2","path":"{}","sourceType":"local"}}])", id, a.string()));

  EXPECT_EQ(desk_library_default_writer_set(app_, std::string("nope")).error(), "默认写入资料库不存在");
  ASSERT_TRUE(desk_library_default_writer_set(app_, " " + id + " "));
  EXPECT_EQ(list_sources(app_)->default_writer_source_id, id);
  ASSERT_TRUE(desk_library_default_writer_set(app_, std::string("  ")));
  EXPECT_FALSE(list_sources(app_)->default_writer_source_id);

  ASSERT_TRUE(doc_store::config_set(app_, kSourcesKey, R"([{"id":"x","path":"/p"}])"));
  EXPECT_TRUE(list_sources(app_)->sources.empty());  // unreadable list counts as none
}

TEST_F(SourcesTest, LabelsAndSearchBases) {
  ASSERT_TRUE(doc_store::config_set(app_, kSourcesKey,
                                    R"([{"id":"s1","label":"One","path":"/x/one","sourceType":"local"},)"
                                    R"({"id":"s2","label":"Two","path":"/x/two","sourceType":"remote"},)"
                                    R"({"id":"s3","label":"Three","path":"/x/three"}])"));
  ASSERT_TRUE(doc_store::config_set(app_, kDefaultWriterKey, "s3"));
  EXPECT_EQ(resolve_library_source_label(app_, "__system_library__", std::nullopt), "系统资料库");
  EXPECT_EQ(resolve_library_source_label(app_, " s1 ", std::nullopt), "One");
  EXPECT_EQ(resolve_library_source_label(app_, "zz", std::string("/x/two/")), "Two");
  EXPECT_EQ(resolve_library_source_label(app_, "zz", std::string("/y/Folder")), "Folder");
  EXPECT_EQ(resolve_library_source_label(app_, "zz", std::nullopt), std::nullopt);
  auto bases = list_local_library_bases_for_search(app_);
  ASSERT_TRUE(bases);
  EXPECT_EQ(*bases, (std::vector<std::pair<std::string, std::string>>{{"Three", "/x/three"}, {"One", "/x/one"}}));
}

TEST(DropClassification, FoldersFilesAndErrors) {
  kyv::testing::TempEnv env;
  fs::path dir = env.root() / "drop";
  for (int i = 0; i < 600; ++i) write_file(dir / fmt::format("f{}.txt", i), "x");
  write_file(env.root() / "A.MD", "x");
  write_file(env.root() / "b.JPEG", "x");
  write_file(env.root() / "c.svg", "x");

  auto folder = classify_drop_path(dir.string() + "/");
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(to_json(*folder).dump(),
            fmt::format(R"({{"path":"{}","kind":"folder","indexable":true,"fileCount":501,"totalBytes":501,"large":true}})",
                        dir.string()));
  struct Case {
    const char* name;
    const char* kind;
    bool indexable;
  };
  for (const Case& c : {Case{"A.MD", "document", true}, Case{"b.JPEG", "image", false}, Case{"c.svg", "image", false}}) {
    auto info = classify_drop_path((env.root() / c.name).string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->kind, c.kind) << c.name;
    EXPECT_EQ(info->indexable, c.indexable) << c.name;
    EXPECT_EQ(info->file_count, 1u);
    EXPECT_FALSE(info->large);
  }
  auto missing = (env.root() / "none").string();
  EXPECT_EQ(classify_drop_path(missing).error(),
            fmt::format("读取拖入路径失败：No such file or directory (os error 2)（路径 {}）", missing));
  auto list = desk_classify_drop_paths({"  ", (env.root() / "A.MD").string()});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_FALSE(desk_classify_drop_paths({(env.root() / "A.MD").string(), missing}));
}

TEST_F(SourcesTest, WatchersReportIndexableChangesAndDeletions) {
  EventLog log(shell_);
  fs::path folder = env_.root() / "src";
  fs::create_directories(folder);
  auto saved = desk_library_sources_set(app_, {src("", "Src", folder.string()),
                                               src("", "Gone", (env_.root() / "missing").string())});
  ASSERT_TRUE(saved);
  EXPECT_EQ(watched_source_ids(), std::vector<std::string>{(*saved)[0].id});

  auto has = [](const std::vector<Json>& events, const std::string& path, bool deleted) {
    for (const auto& e : events)
      if (e["deleted"] == deleted && std::find(e["paths"].begin(), e["paths"].end(), path) != e["paths"].end())
        return true;
    return false;
  };
  write_file(folder / "pic.png", "x");
  write_file(folder / "node_modules/n.md", "x");
  ASSERT_TRUE(log.wait("desk-library-source-changed",
                       [&](const std::vector<Json>& e) { return has(e, "node_modules/n.md", false); }));
  auto events = log.payloads("desk-library-source-changed");
  EXPECT_EQ(events[0]["sourceId"], (*saved)[0].id);
  EXPECT_EQ(events[0]["sourceLabel"], "Src");
  EXPECT_EQ(events[0]["basePath"], folder.string());
  for (const auto& e : events) EXPECT_FALSE(has({e}, "pic.png", false)) << e.dump();

  fs::remove(folder / "pic.png");
  EXPECT_TRUE(log.wait("desk-library-source-changed",
                       [&](const std::vector<Json>& e) { return has(e, "pic.png", true); }));

  // Removing the source from the list stops its watcher.
  ASSERT_TRUE(desk_library_sources_set(app_, {}));
  EXPECT_TRUE(watched_source_ids().empty());
}

TEST_F(SourcesTest, AfterLostEventsTheFolderItselfIsReportedAsPossiblyDeleted) {
  // Every lost event may have been a deletion: even a folder with nothing
  // left to list must tell its receivers to check what they hold.
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> paths;
  };
  for (const Case& c : {Case{{}, {"."}},
                        Case{{"b.md", "a/c.PDF", "pic.png", "KYV/derived/x.md"}, {".", "a/c.PDF", "b.md"}}}) {
    kyv::testing::TempEnv env;
    fs::path folder = env.root() / "src";
    fs::create_directories(folder);
    for (const auto& f : c.files) write_file(folder / f, "x");
    EventLog log(shell_);
    source_callback(app_, src("s1", "Src", folder.string()), folder, fs_watch::Event{fs_watch::ChangeKind::Overflow, {}});
    auto events = log.payloads("desk-library-source-changed");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["sourceId"], "s1");
    EXPECT_EQ(events[0]["basePath"], folder.string());
    EXPECT_EQ(events[0]["paths"], Json(c.paths));
    EXPECT_EQ(events[0]["deleted"], true);
  }
}

}  // namespace
}  // namespace kyv::library_sources
