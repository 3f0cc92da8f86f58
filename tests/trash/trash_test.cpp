#include "trash/trash.h"

#include <gtest/gtest.h>

#include "support/temp_env.h"

namespace kyv::trash {
namespace {

namespace fs = std::filesystem;
using kyv::testing::read_file;
using kyv::testing::write_file;

TEST(Trash, ItemsKeepTheirNameAndARestorableRecord) {
  kyv::testing::TempEnv env;
  auto item = env.root() / "work" / "my notes.md";
  write_file(item, "one");
  ASSERT_TRUE(move_to_trash(item));
  EXPECT_FALSE(fs::exists(item));
  auto trash = env.root() / "xdg-data" / "Trash";
  EXPECT_EQ(home_trash_dir(), trash);
  EXPECT_EQ(read_file(trash / "files" / "my notes.md"), "one");
  auto info = read_file(trash / "info" / "my notes.md.trashinfo");
  EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + encode_trash_path(fs::canonical(env.root()).string()) +
                               "/work/my%20notes.md\nDeletionDate="))
      << info;

  // A second item of the same name gets a new name; both stay.
  write_file(item, "two");
  ASSERT_TRUE(move_to_trash(item));
  EXPECT_EQ(read_file(trash / "files" / "my notes.md.2"), "two");
  EXPECT_TRUE(fs::exists(trash / "info" / "my notes.md.2.trashinfo"));
}

TEST(Trash, LinksAreTrashedThemselvesAndMissingItemsFail) {
  kyv::testing::TempEnv env;
  write_file(env.root() / "target.md", "t");
  fs::create_symlink(env.root() / "target.md", env.root() / "link.md");
  ASSERT_TRUE(move_to_trash(env.root() / "link.md"));
  EXPECT_TRUE(fs::exists(env.root() / "target.md"));
  EXPECT_TRUE(fs::is_symlink(home_trash_dir() / "files" / "link.md"));
  auto missing = move_to_trash(env.root() / "nothing.md");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("(os error 2)"), std::string::npos) << missing.error();
  EXPECT_FALSE(fs::exists(home_trash_dir() / "info" / "nothing.md.trashinfo"));
}

TEST(Trash, NamesThatCannotBeMadeUniqueEndQuickly) {
  using namespace std::string_literals;
  kyv::testing::TempEnv env;
  write_file(env.root() / "a.md", "a");
  auto nul = move_to_trash((env.root() / "a.md").string() + "\0.bak"s);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), "相对路径非法");
  EXPECT_TRUE(fs::exists(env.root() / "a.md"));

  // Every numbered name taken: a random one still ends in ".trashinfo".
  auto trash = home_trash_dir();
  write_file(trash / "info" / "x.md.trashinfo", "");
  for (int n = 2; n <= 100; ++n) write_file(trash / "info" / fmt::format("x.md.{}.trashinfo", n), "");
  write_file(env.root() / "x.md", "x");
  ASSERT_TRUE(move_to_trash(env.root() / "x.md"));
  size_t infos = 0;
  for (const auto& e : fs::directory_iterator(trash / "info")) {
    EXPECT_EQ(e.path().extension(), ".trashinfo") << e.path();
    ++infos;
  }
  EXPECT_EQ(infos, 101u);
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(trash / "files")) {
    EXPECT_TRUE(e.path().filename().string().starts_with("x.md.")) << e.path();
    EXPECT_TRUE(fs::exists(trash / "info" / (e.path().filename().string() + ".trashinfo")));
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(Trash, PathEncoding) {
  EXPECT_EQ(encode_trash_path("/a b/ü%.md"), "/a%20b/%C3%BC%25.md");
}

}  // namespace
}  // namespace kyv::trash
