#include <gtest/gtest.h>

#include "doc_store/system_vault.h"
#include "fixture.h"
#include "library_fs/hooks.h"
#include "library_fs/paths.h"

namespace kyv::library_fs_testing {
namespace {

using namespace kyv::agent::library_fs;

std::string text_of(const Result<fs::path>& r) { return r ? r->string() : "error: " + r.error(); }

TEST(NormalizeToolRelPath, DropsALeadingLibrarySegmentOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Library/x.md", "x.md"},          {"LIBRARY//notes/x.md", "notes/x.md"},
      {"library", ""},                   {"/./library/", ""},
      {"/librarybook/x.md", "/librarybook/x.md"}, {" ./notes/a.md ", "./notes/a.md"},
      {"  ././  ", ""},                  {"//", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_tool_rel_path(in), out) << in;
}

TEST_F(LibraryFsTest, ResolvePathJoinsUnderTheRootAndRefusesToClimbOut) {
  write_file(library_ / "a.md", "a");
  const std::string root = library_.string();
  std::string climb;
  for (int i = 0; i < 64; ++i) climb += "../";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", root},
      {"   ", root},
      {"a.md", root + "/a.md"},
      {"/a.md", root + "/a.md"},
      {"./a.md", root + "/a.md"},
      {"sub/../a.md", root + "/a.md"},
      {"../a.md", "error: 路径越界：AI 只能操作知识库目录内的文件"},
      {climb + "a.md", "error: 路径越界：不允许访问知识库根目录之外的位置"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(text_of(agent_resolve_path(library_, in)), out) << in;
}

TEST_F(LibraryFsTest, SpaceFallbackMatchesNamesWithoutBlanksButWithCase) {
  write_file(library_ / "MyNotes" / "Plan A.md", "p");
  write_file(library_ / "f.md", "f");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My Notes/PlanA.md", (library_ / "MyNotes" / "Plan A.md").string()},
      {"my notes/PlanA.md", "error: 路径不存在: my notes/PlanA.md（未找到与「my notes」匹配的条目，请检查名称与空格）"},
      {"f.md/x.md", "error: 路径不存在: f.md/x.md"},
      {"/", library_.string()},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(text_of(agent_resolve_path_with_space_fallback(library_, in)), out) << in;
}

TEST(HostCatalog, SystemLibraryNameAndLongestSourceNameFirst) {
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"A", "/src/a"}, {"  ", "/src/blank"}, {"A/B", "/src/ab"}, {"Z", "/src/z"}};
  struct Case {
    std::string path;
    std::optional<std::tuple<std::string, std::string, std::string>> hit;  // root, rel, label
  };
  const std::vector<Case> cases = {
      {"系统资料库", {{"/sys", "", "system-library"}}},
      {"/系统资料库/", {{"/sys", "", "system-library"}}},
      {"系统资料库/x/y.md", {{"/sys", "x/y.md", "system-library/x/y.md"}}},
      {"A/B/c.md", {{"/src/ab", "c.md", "A/B/c.md/"}}},
      {"A/C/d.md", {{"/src/a", "C/d.md", "A/C/d.md/"}}},
      {"A\\B", {{"/src/ab", "", "A/B/"}}},
      {"AB/x", std::nullopt},
      {"  ", std::nullopt},
  };
  for (const auto& c : cases) {
    auto hit = resolve_host_catalog_dir_for_tool(c.path, "/sys", sources);
    ASSERT_EQ(hit.has_value(), c.hit.has_value()) << c.path;
    if (!hit) continue;
    EXPECT_EQ(std::make_tuple(hit->root.string(), hit->rel, hit->label), *c.hit) << c.path;
  }
}

TEST_F(LibraryFsTest, ReadResolutionFindsEachPlace) {
  write_file(system_root() / "f.md", "sys");
  write_file(aigc() / "both.md", "ai");
  write_file(library_ / "both.md", "lib");
  write_file(library_ / "notes" / "a.md", "a");
  const fs::path source_a = env_.root() / "srcA";
  const fs::path source_ab = env_.root() / "srcAB";
  write_file(source_a / "C" / "d.md", "d");
  write_file(source_ab / "c.md", "c");
  set_sources({{"A", source_a}, {"A/B", source_ab}});
  const std::vector<std::pair<std::string, fs::path>> cases = {
      {"系统资料库/f.md", system_root() / "f.md"},
      {"系统资料库", system_root()},
      {"system-library/f.md", system_root() / "f.md"},
      {"both.md", aigc() / "both.md"},
      {"notes/a.md", library_ / "notes" / "a.md"},
      {"Library/notes/a.md", library_ / "notes" / "a.md"},
      {"", library_},
      {"A/B/c.md", source_ab / "c.md"},
      {"A/C/d.md", source_a / "C" / "d.md"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(text_of(agent_fs_resolve_read_path(app_, in, std::nullopt)), out.string()) << in;
}

TEST_F(LibraryFsTest, ReceivedFilesAreFoundInTheConversationsThreadOnly) {
  auto outbox = system_vault::vault_chat_outbox_dir_path(app_, "feishu\x1f" "c1\x1f" "u1");
  ASSERT_TRUE(outbox) << outbox.error();
  write_file(*outbox / "x.pdf", "pdf");
  const std::string path = "KYV/incoming/feishu/x.pdf";
  auto without = agent_fs_resolve_read_path(app_, path, std::nullopt);
  EXPECT_FALSE(without);
  EXPECT_EQ(text_of(agent_fs_resolve_read_path(app_, path, std::string("feishu:c1:u1"))),
            (*outbox / "x.pdf").string());
  // A bare name is looked for in the same thread's boxes.
  EXPECT_EQ(text_of(agent_fs_resolve_read_path(app_, "x.pdf", std::string("feishu:c1:u1"))),
            (*outbox / "x.pdf").string());
}

TEST_F(LibraryFsTest, WritesGoToTheAiWritesFolderOrTheThreadsOutbox) {
  EXPECT_EQ(text_of(agent_fs_write_base(app_, std::nullopt, std::string("  "), std::nullopt)), aigc().string());
  EXPECT_EQ(text_of(agent_fs_write_base(app_, std::nullopt, std::string("r1"), std::nullopt)),
            std::string("error: ") + kUserLibraryRefusedText);
  EXPECT_EQ(text_of(agent_fs_write_base(app_, std::nullopt, std::nullopt, std::string("/lib"))),
            std::string("error: ") + kUserLibraryRefusedText);
  for (const std::optional<std::string>& session : {std::optional<std::string>(), std::optional<std::string>("desktop:s1")}) {
    auto written = agent_fs_resolve_written_path(app_, "system-library/AIGC/writes/n.md", session, std::nullopt,
                                                 std::nullopt);
    EXPECT_EQ(text_of(written), (aigc() / "n.md").string());
    EXPECT_EQ(agent_fs_open_query_for_path(app_, *written), "system-library/AIGC/writes/n.md");
  }
  auto channel = agent_fs_resolve_written_path(app_, "reply.md", std::string("feishu:c1:u1"), std::nullopt,
                                               std::nullopt);
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_TRUE(fs::is_directory(channel->parent_path()));
  EXPECT_TRUE(agent_fs_open_query_for_path(app_, *channel).starts_with("vault/chats/"));
  EXPECT_TRUE(agent_fs_open_query_for_path(app_, *channel).ends_with("/outbox/reply.md"));
  // The owner's own conversation, as the channel archive tells, writes to the AI-writes folder.
  update_hooks([](LibraryFsHooks& h) {
    h.outbound_session_skips_thread_fence = [](const doc_store::AppHandle&, const std::optional<std::string>&) {
      return Result<bool>(true);
    };
  });
  EXPECT_EQ(text_of(agent_fs_write_base(app_, std::string("feishu:c1:u1"), std::nullopt, std::nullopt)),
            aigc().string());
  update_hooks([](LibraryFsHooks& h) { h.outbound_session_skips_thread_fence = nullptr; });
}

TEST_F(LibraryFsTest, OpenQueriesNameThePlace) {
  EXPECT_EQ(agent_fs_open_query_for_path(app_, vault() / "inbox" / "a.md"), "vault/inbox/a.md");
  EXPECT_EQ(agent_fs_open_query_for_path(app_, library_ / "notes" / "a.md"), "notes/a.md");
  EXPECT_EQ(agent_fs_open_query_for_path(app_, "/elsewhere/b.md"), "/elsewhere/b.md");
}

TEST_F(LibraryFsTest, NoPathLeadsOutsideItsPlaceThroughTextOrLinks) {
  write_file(outside() / "secret.md", "s");
  write_file(env_.root() / "x.md", "above the library");
  write_file(library_ / "notes" / "a.md", "a");
  fs::create_directory_symlink(outside(), library_ / "linked");
  fs::create_symlink(outside() / "ghost.md", aigc() / "ghost.md");  // dangling
  fs::create_symlink(library_ / "notes" / "a.md", library_ / "alias.md");
  const std::string escape = "error: 目标路径越界";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {(outside() / "secret.md").string(), "error: 路径不存在"},
      {"../x.md", "error: 路径越界：AI 只能操作知识库目录内的文件"},
      {"linked/secret.md", escape},
      {"system-library/AIGC/writes/ghost.md", escape},
      {"alias.md", (library_ / "alias.md").string()},
      {std::string("a\0b.md", 6), "error: 相对路径非法"},
  };
  for (const auto& [in, out] : cases) {
    auto r = agent_fs_resolve_read_path(app_, in, std::nullopt);
    if (out.starts_with("error: 路径不存在")) {
      EXPECT_FALSE(r) << in;  // the exact segment named depends on the temporary folder
      continue;
    }
    EXPECT_EQ(text_of(r), out) << in;
  }
  EXPECT_EQ(text_of(agent_fs_resolve_written_path(app_, "ghost.md", std::nullopt, std::nullopt, std::nullopt)),
            escape);
  EXPECT_EQ(text_of(agent_fs_resolve_written_path(app_, std::string("a\0b.md", 6), std::nullopt, std::nullopt,
                                                  std::nullopt)),
            "error: 相对路径非法");

  // The library root given through a link still works.
  const fs::path link = env_.root() / "library-link";
  fs::create_directory_symlink(library_, link);
  use_library(link);
  EXPECT_EQ(text_of(agent_fs_resolve_read_path(app_, "notes/a.md", std::nullopt)), (link / "notes" / "a.md").string());
  EXPECT_EQ(text_of(agent_fs_resolve_read_path(app_, "linked/secret.md", std::nullopt)), escape);
}

TEST_F(LibraryFsTest, ImageStoreAndDocumentHitsOutsideEveryPlaceCountAsNothing) {
  // An absolute path the document resolver would take as it stands is not
  // accepted outside the places; the user library then decides.
  write_file(outside() / "doc.md", "d");
  auto r = agent_fs_resolve_read_path(app_, (outside() / "doc.md").string(), std::nullopt);
  EXPECT_FALSE(r);
  // Without a user library the library's own text is the answer.
  use_library(std::nullopt);
  EXPECT_EQ(text_of(agent_fs_resolve_read_path(app_, (outside() / "doc.md").string(), std::nullopt)),
            "error: 未设置知识库路径，请先在设置中选择知识库文件夹");
}

}  // namespace
}  // namespace kyv::library_fs_testing
