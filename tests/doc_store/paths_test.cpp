#include "doc_store/paths.h"

#include "doc_store/system_vault.h"
#include "fixture.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using testing::StoreTest;

TEST(RelativePathCheck, Table) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view path;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", "路径不能为空"},      {"a/b.md", nullptr},        {"./a.md", nullptr},
      {"a//b/./c.md", nullptr},  {"/etc/passwd", "相对路径非法"}, {"../x.md", "相对路径非法"},
      {"a/../../x", "相对路径非法"}, {"a/..", "相对路径非法"},
      {"evil.sh\0.md"sv, "相对路径非法"},  // the system would stop reading at the NUL
  };
  for (const auto& c : cases) {
    auto r = ensure_relative_path_safe(c.path);
    if (c.error) {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.error) << c.path;
    } else {
      EXPECT_TRUE(r) << c.path;
    }
  }
}

class RootPathTest : public StoreTest {
 protected:
  void SetUp() override {
    fs::create_directories(library() / "notes");
    fs::create_directories(env_.root() / "outside");
    kyv::testing::write_file(env_.root() / "outside" / "secret.md", "s");
    fs::create_symlink(env_.root() / "outside", library() / "escape");
    fs::create_symlink(library() / "notes", library() / "alias");
    // Links whose targets do not exist (yet): a write would create them there.
    fs::create_symlink(env_.root() / "outside" / "new.md", library() / "dangling.md");
    fs::create_symlink("dangling.md", library() / "chain.md");
    fs::create_symlink("../outside/gone/deeper", library() / "rel-dangling");
    fs::create_symlink("notes/later.md", library() / "inside-dangling.md");
  }
};

TEST_F(RootPathTest, ArgumentsOfRootRelativeCommands) {
  const std::string root = library().string();
  struct Case {
    std::string arg;
    RootItself root_itself;
    std::string expect;  // a path relative to the root, or the error text
  };
  const std::vector<Case> cases = {
      {"notes/a.md", RootItself::Refused, "notes/a.md"},
      {"new/dir/b.md", RootItself::Refused, "new/dir/b.md"},         // created later
      {"notes\\c.md", RootItself::Refused, "notes/c.md"},            // backslashes are separators
      {root + "/notes/a.md", RootItself::Refused, "notes/a.md"},     // absolute inside
      {"alias/a.md", RootItself::Refused, "alias/a.md"},             // link staying inside
      {"", RootItself::Allowed, "."},
      {"", RootItself::Refused, "相对路径非法"},                      // never the whole library
      {"notes/..", RootItself::Allowed, "相对路径非法"},
      {"../outside/secret.md", RootItself::Refused, "相对路径非法"},
      {root + "/../outside/secret.md", RootItself::Refused, "相对路径非法"},
      {(env_.root() / "outside" / "secret.md").string(), RootItself::Refused, "相对路径非法"},
      {root + "x/sibling.md", RootItself::Refused, "相对路径非法"},   // a name prefix is not inside
      {"escape/secret.md", RootItself::Refused, "目标路径越界"},
      {"escape/new/file.md", RootItself::Refused, "目标路径越界"},    // nearest existing ancestor
      {"dangling.md", RootItself::Refused, "目标路径越界"},           // link to a missing file outside
      {"chain.md", RootItself::Refused, "目标路径越界"},              // link to that link
      {"rel-dangling/x.md", RootItself::Refused, "目标路径越界"},     // relative, missing on the way
      {"inside-dangling.md", RootItself::Refused, "inside-dangling.md"},  // missing, but inside
      {std::string("evil.sh\0.md", 11), RootItself::Refused, "相对路径非法"},
  };
  for (const auto& c : cases) {
    auto r = resolve_in_root(library(), c.arg, c.root_itself);
    if (c.expect == "相对路径非法" || c.expect == "目标路径越界") {
      ASSERT_FALSE(r) << c.arg;
      EXPECT_EQ(r.error(), c.expect) << c.arg;
    } else {
      ASSERT_TRUE(r) << c.arg << ": " << r.error();
      EXPECT_EQ(r->lexically_relative(library()), fs::path(c.expect)) << c.arg;
    }
  }
}

TEST_F(RootPathTest, RootReachedThroughALinkAcceptsItsRealLocation) {
  const fs::path linked = env_.root() / "linked-library";
  fs::create_symlink(library(), linked);
  auto by_real = resolve_in_root(linked, (library() / "notes" / "a.md").string(), RootItself::Refused);
  ASSERT_TRUE(by_real) << by_real.error();
  EXPECT_EQ(*by_real, library() / "notes" / "a.md");
  auto by_link = resolve_in_root(linked, (linked / "notes" / "a.md").string(), RootItself::Refused);
  ASSERT_TRUE(by_link) << by_link.error();
  // The real location is the root itself too, and links out stay refused.
  EXPECT_EQ(resolve_in_root(linked, library().string(), RootItself::Refused).error(), "相对路径非法");
  EXPECT_EQ(resolve_in_root(linked, "escape/secret.md", RootItself::Refused).error(), "目标路径越界");
  EXPECT_EQ(resolve_in_root(linked, "dangling.md", RootItself::Refused).error(), "目标路径越界");
}

TEST_F(RootPathTest, AnEmptyRootHoldsNothing) {
  for (const std::string& arg : std::vector<std::string>{"a.md", "", (library() / "notes" / "a.md").string(), "/etc/passwd"})
    EXPECT_EQ(resolve_in_root("", arg, RootItself::Allowed).error(), "目标路径越界") << arg;
  EXPECT_EQ(ensure_leads_inside("", library() / "notes" / "a.md").error(), "目标路径越界");
}

TEST(PathRules, NoiseAndRecentSkip) {
  struct Case {
    const char* rel;
    bool skipped;
  };
  const Case cases[] = {
      {"notes/a.md", false},        {"KYV", true},           {"KYV/derived/x.md", true},
      {"KYVX/a.md", false},         {"~$report.docx", true}, {"a/~$x.docx", true},
      {"~$", true},                 {"node_modules/a.md", true}, {"src/.git/x.md", true},
      {"a/.pnpm-x/b.md", true},     {"a/.pnp/b.md", false},  {"Build/a.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(should_skip_recent_scan_path(c.rel), c.skipped) << c.rel;
}

TEST(PathRules, ExtensionLowercase) {
  EXPECT_EQ(extension_lowercase("a.MD"), "md");
  EXPECT_EQ(extension_lowercase("dir/x.tar.GZ"), "gz");
  EXPECT_EQ(extension_lowercase(".profile"), std::nullopt);
  EXPECT_EQ(extension_lowercase("README"), std::nullopt);
  EXPECT_EQ(extension_lowercase("a."), std::nullopt);
}

TEST(SystemVaultText, Sanitizer) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {" ..a:b*c.. ", "a_b_c"}, {"my file.png", "my_file.png"}, {"....", ""},      {"   ", ""},
      {"feishu:oc_1:t", "feishu_oc_1_t"}, {"a\u3000b", "a_b"},   {"x\x7f\ty", "x__y"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_vault::sanitize_filename_component(c.in), c.out) << c.in;
  // Cut at 80 characters, not bytes.
  EXPECT_EQ(system_vault::sanitize_filename_component(std::string(200, 'x')), std::string(80, 'x'));
  const std::string xs(79, 'x');
  EXPECT_EQ(system_vault::sanitize_filename_component(xs + "中文"), xs + "中");
}

TEST(SystemVaultText, NormalizeUnderRootNeverLeavesIt) {
  const fs::path root = "/x/vault";
  struct Case {
    const char* rel;
    std::optional<fs::path> out;
  };
  const Case cases[] = {
      {"a/b.md", fs::path("/x/vault/a/b.md")},
      {"/etc/hosts", fs::path("/x/vault/etc/hosts")},
      {"././a", fs::path("/x/vault/a")},
      {"a/../../x", std::nullopt},
      {"../vault2/a", std::nullopt},
      {"", fs::path("/x/vault")},
  };
  for (const auto& c : cases) EXPECT_EQ(system_vault::normalize_under_root(root, c.rel), c.out) << c.rel;
}

TEST(SystemVaultText, AigcWritesReduction) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"system-library/AIGC/writes/s1/a.md", "s1/a.md"}, {"vault/ai-writes/s1/a.md", "s1/a.md"},
      {"aigc/writes/s1/a.md", "s1/a.md"},                {"system-library/notes/a.md", "notes/a.md"},
      {"a.md", "a.md"},                                  {"Aigc/Writes/x", "Aigc/Writes/x"},
      {" ./AIGC/writes//s1\\a.md", "s1/a.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(system_vault::normalize_fw_rel_under_aigc_writes(c.in), c.out) << c.in;
  EXPECT_EQ(system_vault::strip_system_library_prefix("/system-library"), "");
  EXPECT_EQ(system_vault::strip_system_library_prefix("System-Library/a"), std::nullopt);
}

}  // namespace
}  // namespace kyv::doc_store
