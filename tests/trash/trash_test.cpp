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

TEST(Trash, PathEncoding) {
  EXPECT_EQ(encode_trash_path("/a b/ü%.md"), "/a%20b/%C3%BC%25.md");
}

}  // namespace
}  // namespace kyv::trash
