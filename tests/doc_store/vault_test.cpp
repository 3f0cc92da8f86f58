#include <fcntl.h>
#include <unistd.h>

#include <thread>

#include "doc_store/listing.h"
#include "doc_store/system_vault.h"
#include "fixture.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::read_file;
using kyv::testing::write_file;
using testing::item_paths;
using testing::StoreTest;

TEST_F(StoreTest, InboundFilesAreNumberedPerDay) {
  auto today = system_vault::today_local_date();
  ASSERT_EQ(today.size(), 10u);
  auto first = system_vault::save_inbound_file(app_, "feishu", std::string("sender1"), "scan.PDF", "%PDF");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->rel_path, "vault/inbox/feishu/sender1-" + today + "_01.pdf");
  EXPECT_EQ(first->file_name, "sender1-" + today + "_01.pdf");
  EXPECT_EQ(read_file(first->abs_path), "%PDF");
  auto second = system_vault::save_inbound_file(app_, "...", std::nullopt, "README", "x");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->rel_path, "vault/inbox/channel/user-" + today + "_01.bin");
  auto thread = system_vault::save_inbound_file_for_thread(app_, "feishu:oc_1:t", std::string("A B"), "a.png", "p");
  ASSERT_TRUE(thread);
  EXPECT_EQ(thread->rel_path, "vault/chats/feishu_oc_1_t/inbox/A_B-" + today + "_01.png");
  EXPECT_EQ(system_vault::numbered_file_name("u", "2025-03-07", 100, "png"), "u-2025-03-07_0100.png");
  EXPECT_EQ(system_vault::numbered_file_name("u", "2025-03-07", 9, "png"), "u-2025-03-07_09.png");
}

TEST_F(StoreTest, ConcurrentInboundSavesNeverShareAName) {
  constexpr int kSaves = 12;
  std::vector<std::string> names(kSaves);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([&, i] {
      auto r = system_vault::save_inbound_file(app_, "wechat", std::string("bob"), "x.jpg", std::to_string(i));
      names[i] = r ? r->file_name : r.error();
    });
  }
  for (auto& t : threads) t.join();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_TRUE(names.back().ends_with("_12.jpg")) << names.back();
}

TEST(InboundNaming, ExtensionFromLabel) {
  struct Case {
    const char* label;
    std::optional<std::string> ext;
  };
  const Case cases[] = {{"photo.JPG", "jpg"}, {"a.tar.gz", "gz"}, {".png", std::nullopt},
                        {"README", std::nullopt}, {"image/png", std::nullopt}, {"x.jpg~", std::nullopt},
                        {" clip.m4a ", "m4a"}};
  for (const auto& c : cases) EXPECT_EQ(system_vault::extension_from_label(c.label), c.ext) << c.label;
}

TEST_F(StoreTest, ReportPathsStayInReportsAndAvoidTakenNames) {
  auto reports = env_.app_data() / "vault" / "reports";
  EXPECT_EQ(*system_vault::unique_report_path(app_, "../../etc/passwd"), reports / "passwd.md");
  EXPECT_EQ(*system_vault::unique_report_path(app_, ""), reports / "报告.md");
  EXPECT_EQ(*system_vault::unique_report_path(app_, "Q3 Review.MD"), reports / "Q3_Review.MD");
  write_file(reports / "Plan.md", "");
  EXPECT_EQ(*system_vault::unique_report_path(app_, "Plan.md"), reports / "Plan(1).md");
}

TEST_F(StoreTest, SystemListingsResolveInsideTheirRoots) {
  auto vault = env_.app_data() / "vault";
  write_file(vault / "inbox" / "b.md", "");
  write_file(vault / "inbox" / "A.md", "");
  write_file(vault / "inbox" / ".DS_Store", "");
  write_file(vault / "inbox" / "x.zip", "");
  write_file(vault / "inbox" / "p.png", "");
  fs::create_directories(vault / "inbox" / "z-dir");
  for (const char* dir : {"/vault/inbox", "vault/vault/inbox", "inbox"}) {
    auto items = vault_list_dir(app_, std::string(dir));
    ASSERT_TRUE(items) << dir << items.error();
    EXPECT_EQ(item_paths(*items), (std::vector<std::string>{"vault/inbox/z-dir/", "vault/inbox/A.md",
                                                            "vault/inbox/b.md", "vault/inbox/p.png"}))
        << dir;
  }
  EXPECT_EQ(vault_list_dir(app_, std::string("a..b")).error(), "非法路径");
  EXPECT_EQ(vault_list_dir(app_, std::string("inbox/b.md")).error(), "不是目录");
  EXPECT_TRUE(vault_list_dir(app_, std::string("vault"))->empty());
  auto root = vault_list_dir(app_, std::nullopt);
  ASSERT_TRUE(root);
  EXPECT_EQ(item_paths(*root), (std::vector<std::string>{"vault/inbox/"}));
  ASSERT_TRUE(system_library_list_dir(app_, std::nullopt));
  EXPECT_EQ(*vault_rel_path_from_abs(app_, vault / "inbox" / "b.md"), "vault/inbox/b.md");
  EXPECT_EQ(vault_rel_path_from_abs(app_, env_.root()).error(), "路径不在 vault 内");
}

TEST_F(StoreTest, VaultTextPathsNeverLeaveTheVault) {
  auto vault = env_.app_data() / "vault";
  write_file(vault / "chats" / "t" / "inbox" / "a.png", "");
  write_file(vault / "outbox" / "a.png", "");
  write_file(env_.app_data() / "kyveditor2.db", "");
  EXPECT_TRUE(system_vault::resolve_vault_file_path(app_, "chats/t/inbox/a.png"));
  EXPECT_FALSE(system_vault::resolve_vault_file_path(app_, "outbox/a.png"));
  EXPECT_FALSE(system_vault::resolve_vault_path(app_, "vault/../kyveditor2.db"));
  EXPECT_FALSE(system_vault::resolve_vault_path(app_, "vault/"));
  EXPECT_FALSE(system_vault::resolve_system_library_file_path(app_, "system-library/../kyveditor2.db"));
  EXPECT_EQ(system_vault::resolve_system_library_dir_path(app_, "system-library/../../x").error(),
            "路径越界：不允许访问系统库根目录之外的位置");
  EXPECT_EQ(*system_vault::resolve_system_library_dir_path(app_, "system-library"),
            env_.app_data() / "system-library");
  EXPECT_TRUE(system_vault::resolve_aigc_writes_dir_path(app_, "AIGC/writes"));
  EXPECT_FALSE(system_vault::resolve_aigc_writes_file_path(app_, "AIGC/writes"));
  write_file(env_.app_data() / "system-library" / "AIGC" / "writes" / "s1" / "a.md", "");
  EXPECT_TRUE(system_vault::resolve_aigc_writes_file_path(app_, "vault/ai-writes/s1/a.md"));
  EXPECT_FALSE(system_vault::resolve_aigc_writes_file_path(app_, "system-library/AIGC/writes/s1/a.md"));
  EXPECT_TRUE(system_vault::resolve_aigc_writes_legacy_session_file(app_, "a.md"));
  EXPECT_FALSE(system_vault::resolve_aigc_writes_legacy_session_file(app_, "s1/a.md"));
}

TEST_F(StoreTest, IndexableWalkSkipsHiddenDerivedAndEndsLinkCycles) {
  init_with_library();
  write_file(library() / "notes" / "a.md", "");
  write_file(library() / "notes" / ".hidden.md", "");
  write_file(library() / "~$report.docx", "");
  write_file(library() / "KYV" / "derived" / "x.md", "");
  write_file(library() / "img" / "p.png", "");
  write_file(library() / "Report.PDF", "");
  write_file(library() / "noext", "");
  fs::create_symlink(library(), library() / "notes" / "back-to-root");
  fs::create_directories(env_.root() / "shared");
  write_file(env_.root() / "shared" / "s.md", "");
  fs::create_symlink(env_.root() / "shared", library() / "link1");
  fs::create_symlink(env_.root() / "shared", library() / "link2");
  auto items = list_files_for_index(*state_);
  ASSERT_TRUE(items) << items.error();
  auto got = item_paths(*items);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"Report.PDF", "link1/s.md", "link2/s.md", "notes/a.md"}));
  EXPECT_EQ(list_files_for_index_for_base((library() / "noext").string()).error(), "路径不是目录");
  state_->library_path.reset();
  EXPECT_EQ(list_files_for_index(*state_).error(), "未设置库路径");
}

}  // namespace
}  // namespace kyv::doc_store
