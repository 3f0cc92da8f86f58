#include <gtest/gtest.h>

#include "fixture.h"
#include "library_fs/listing.h"

namespace kyv::library_fs_testing {
namespace {

using namespace kyv::agent::library_fs;

template <class T>
std::string text_of(const Result<T>& r) {
  if (!r) return "error: " + r.error();
  if constexpr (std::is_same_v<T, fs::path>) return r->string();
  else return *r;
}

TEST_F(LibraryFsTest, ListingsOfEveryPlace) {
  write_file(library_ / "b.md", "b");
  write_file(library_ / "a.md", "a");
  fs::create_directories(library_ / "A");
  write_file(library_ / "dots" / ".DS_Store", "");
  write_file(library_ / "dots" / ".hidden", "");
  write_file(library_ / "shared" / "lib.md", "");
  write_file(aigc() / "shared" / "ai.md", "");
  write_file(aigc() / "x" / "n.md", "");
  write_file(system_root() / "s.md", "");
  write_file(vault() / "inbox" / "in.md", "");
  write_file(library_ / "vault" / "lib-vault.md", "");
  write_file(library_ / "Vault" / "cap.md", "");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "目录 （用户资料库根目录） 共 7 项：\nA/\nVault/\na.md\nb.md\ndots/\nshared/\nvault/"},
      {"dots", "目录 dots （空目录）"},
      {"system-library/AIGC/writes/x", "目录 system-library 共 1 项：\nn.md"},
      {"system-library/missing", "目录 system-library （空目录）"},
      {"system-library/s.md", "目录 system-library （空目录）"},
      {"shared", "目录 shared 共 1 项：\nai.md"},
      {"vault", "目录 vault 共 3 项：\nai-writes/\nchats/\ninbox/"},
      {"vault/inbox", "目录 vault/inbox 共 1 项：\nin.md"},
      {"vault/none", "目录 vault/none （空目录）"},
      {"/vault", "目录 /vault 共 1 项：\nlib-vault.md"},
      {"Vault", "目录 Vault 共 1 项：\ncap.md"},
      {"b.md", "error: 不是目录: b.md"},
      {"Library/A", "目录 A （空目录）"},
  };
  for (const auto& [path, expected] : cases) {
    auto listing = agent_fs_list(app_, path);
    if (path == "vault") {
      ASSERT_TRUE(listing) << listing.error();
      EXPECT_TRUE(listing->starts_with("目录 vault 共 ")) << *listing;
      EXPECT_NE(listing->find("\ninbox/"), std::string::npos) << *listing;
      continue;
    }
    EXPECT_EQ(text_of(listing), expected) << path;
  }
}

TEST_F(LibraryFsTest, ListingWithoutALibraryAndThroughLinksLeavingAPlace) {
  write_file(outside() / "secret.md", "s");
  fs::create_directory_symlink(outside(), system_root() / "out");
  fs::create_directory_symlink(outside(), vault() / "out");
  fs::create_directory_symlink(outside(), aigc() / "out");
  fs::create_directory_symlink(outside(), library_ / "out");
  for (const char* path : {"system-library/out", "vault/out", "out", "AIGC/writes/out"})
    EXPECT_EQ(text_of(agent_fs_list(app_, path)), "error: 目标路径越界") << path;
  use_library(std::nullopt);
  EXPECT_EQ(text_of(agent_fs_list(app_, " ")), "error: 未设置知识库路径，请先在设置中选择知识库文件夹");
  EXPECT_EQ(text_of(agent_fs_list(app_, "system-library/AIGC")), "目录 system-library 共 1 项：\nwrites/");
}

TEST(ListingText, NamesSortedByBytesWithoutAFinalLineBreak) {
  EXPECT_EQ(format_listing("x", {"b.md", "a.md", "A/", "中/"}), "目录 x 共 4 项：\nA/\na.md\nb.md\n中/");
  EXPECT_EQ(format_listing("x", {}), "目录 x （空目录）");
  auto missing = list_dir_entries_names("/no/such/folder");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "目录不存在: /no/such/folder");
}

TEST_F(LibraryFsTest, MovesNeverOverwriteAndCreateParents) {
  write_file(library_ / "a.md", "a");
  write_file(library_ / "b.md", "b");
  fs::create_directories(library_ / "folder" / "inner");
  write_file(aigc() / "n.md", "n");
  write_file(outside() / "secret.md", "s");
  write_file(env_.root() / "x.md", "above");
  fs::create_directory_symlink(outside(), library_ / "linked");
  const std::string exists_text = "目标路径已存在: {}。若要替换，请先确认后使用不同名称，或先删除目标。";
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"a.md", "b.md", "error: " + fmt::format(fmt::runtime(exists_text), "b.md")},
      {"a.md", "folder", "error: " + fmt::format(fmt::runtime(exists_text), "folder")},
      {"", "elsewhere", "error: 不能移动根目录: "},
      {"system-library", "x", "error: 不能移动根目录: system-library"},
      {"vault/", "x", "error: 路径不存在: vault/（未找到与「vault」匹配的条目，请检查名称与空格）"},
      {(outside() / "secret.md").string(), "s.md", ""},
      {"../x.md", "x.md", "error: 路径越界：AI 只能操作知识库目录内的文件"},
      {"b.md", "linked/b.md", "error: 目标路径越界"},
      {"folder", "folder/inner/folder", ""},
      {"a.md", "归档/2024/a.md", "已移动: a.md → 归档/2024/a.md"},
      {"new-name.md", "z.md", ""},
  };
  for (const auto& [from, to, expected] : cases) {
    auto moved = agent_fs_move(app_, from, to, std::nullopt);
    if (expected.empty()) {
      EXPECT_FALSE(moved) << from << " → " << to;
      if (!moved && from == "folder") {
        EXPECT_TRUE(moved.error().starts_with("移动失败: ")) << moved.error();
      }
      continue;
    }
    EXPECT_EQ(text_of(moved), expected) << from << " → " << to;
  }
  EXPECT_EQ(kyv::testing::read_file(library_ / "b.md"), "b");
  EXPECT_EQ(kyv::testing::read_file(library_ / "归档" / "2024" / "a.md"), "a");
  EXPECT_TRUE(fs::exists(outside() / "secret.md"));
  EXPECT_TRUE(fs::exists(env_.root() / "x.md"));
  EXPECT_FALSE(fs::exists(outside() / "b.md"));
  EXPECT_TRUE(fs::is_directory(library_ / "folder" / "inner"));

  // Between the system places with no user library at all.
  use_library(std::nullopt);
  EXPECT_EQ(text_of(agent_fs_move(app_, "system-library/AIGC/writes/n.md", "vault/inbox/n.md", std::nullopt)),
            "已移动: system-library/AIGC/writes/n.md → vault/inbox/n.md");
  EXPECT_EQ(kyv::testing::read_file(vault() / "inbox" / "n.md"), "n");
}

TEST_F(LibraryFsTest, CreatingFolders) {
  const std::string empty_text =
      "error: Fk 路径不能为空；请传入相对知识库的子目录路径（例如 计划与探索产出）。提示：Fw 写入文件时会自动创建父目录，"
      "多数场景无需单独调用 Fk。";
  const std::string document_text =
      "error: Fk 只能创建文件夹；路径最后一段不得以 .md/.markdown/.txt/.text 结尾（否则会生成名为「xxx.md」的目录，且阻塞同路径的 "
      "Fw）。请仅对父级目录调用 Fk，或省略 Fk 直接用 Fw（Fw 会自动创建父目录）。";
  write_file(library_ / "file", "f");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  ", empty_text},
      {"/\\/", empty_text},
      {"Notes.MD/", document_text},
      {"a/b.Text", document_text},
      {".md", document_text},
      {"md", "已创建目录: md"},
      {"md", "已创建目录: md"},
      {"计划/子目录", "已创建目录: 计划/子目录"},
      {"AIGC/writes/drafts", "已创建目录: system-library/AIGC/writes/drafts"},
      {"vault/ai-writes/x", "已创建目录: vault/ai-writes/x"},
      {"file/sub", "error: 创建目录失败: Not a directory (os error 20)"},
      {"../up", "error: 路径越界：AI 只能操作知识库目录内的文件"},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(text_of(agent_fs_create_dir(app_, path, std::nullopt)), expected) << path;
  EXPECT_TRUE(fs::is_directory(library_ / "计划" / "子目录"));
  EXPECT_FALSE(fs::exists(env_.root() / "up"));
  use_library(std::nullopt);
  EXPECT_EQ(text_of(agent_fs_create_dir(app_, "system-library/new", std::nullopt)), "已创建目录: system-library/new");
  EXPECT_EQ(text_of(agent_fs_create_dir(app_, "notes", std::nullopt)),
            "error: 未设置知识库路径，请先在设置中选择知识库文件夹");
}

}  // namespace
}  // namespace kyv::library_fs_testing
