#include <sys/time.h>

#include "../doc_store/fixture.h"
#include "doc_store/deferred_images.h"
#include "doc_store/recent_files.h"
#include "doc_store/paths.h"

namespace kyv::doc_store {
namespace {

namespace fs = std::filesystem;
using kyv::testing::write_file;

class DeferredTest : public testing::StoreTest {
 protected:
  void SetUp() override { init_with_library(); }
};

TEST_F(DeferredTest, InlineImagesAreHeldBackFetchedAndCleared) {
  const std::string a = "data:image/png;base64,iVBORw0KGgo=";
  const std::string b = "data:image/svg+xml;base64,PHN2Zz4=";
  write_file(library() / "doc.md", "intro ![one](" + a + ") mid ![two](" + b + " \"Title\") " +
                                       "![file](pic.png) ![web](https://x/y.png) ![txt](data:text/plain;base64,eA==)");
  auto r = document_read_deferred_images(*state_, "doc.md");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->deferred_request_id);
  const std::string id = *r->deferred_request_id;
  EXPECT_TRUE(id.starts_with("deferred-"));
  EXPECT_EQ(r->deferred_image_count, 2u);
  const std::string p1 = std::string(kDeferredImagePrefix) + id + "/1";
  const std::string p2 = std::string(kDeferredImagePrefix) + id + "/2";
  EXPECT_EQ(r->content, "intro ![one](" + p1 + ") mid ![two](" + p2 + " \"Title\") " +
                            "![file](pic.png) ![web](https://x/y.png) ![txt](data:text/plain;base64,eA==)");

  auto items = document_get_deferred_images(*state_, id);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].placeholder, p1);
  EXPECT_EQ(items[0].src, a);
  EXPECT_EQ(items[1].src, b);
  EXPECT_EQ(to_json(items[1]).dump(), Json({{"placeholder", p2}, {"src", b}}).dump());
  EXPECT_EQ(document_get_deferred_images(*state_, id).size(), 2u);  // a get keeps the list

  document_clear_deferred_images(*state_, id);
  EXPECT_TRUE(document_get_deferred_images(*state_, id).empty());
  document_clear_deferred_images(*state_, "never-issued");
}

TEST_F(DeferredTest, TwelveImagesAndDocumentsWithoutImages) {
  std::string text;
  for (int i = 0; i < 12; ++i) text += "![](data:image/gif;base64,R0lG) ";
  write_file(library() / "many.md", text);
  auto r = document_read_deferred_images(*state_, "many.md");
  ASSERT_TRUE(r) << r.error();
  for (int n = 1; n <= 12; ++n) {
    std::string p = fmt::format("{}{}/{})", kDeferredImagePrefix, *r->deferred_request_id, n);
    EXPECT_EQ(r->content.find(p), r->content.rfind(p)) << n;
    EXPECT_NE(r->content.find(p), std::string::npos) << n;
  }
  auto again = document_read_deferred_images(*state_, "many.md");
  EXPECT_NE(again->deferred_request_id, r->deferred_request_id);

  write_file(library() / "plain.md", "no images");
  auto plain = document_read_deferred_images(*state_, "plain.md");
  ASSERT_TRUE(plain);
  EXPECT_EQ(to_json(*plain).dump(), R"({"content":"no images","deferred_request_id":null,"deferred_image_count":0})");
  {
    // Released before the module is called again: it takes the same lock.
    std::lock_guard lock(state_->deferred_images_mu);
    EXPECT_EQ(state_->deferred_images.size(), 2u);
  }

  EXPECT_EQ(document_read_deferred_images(*state_, "missing.md").error(), "文件不存在");
}

TEST(ImageWalk, SkipsHiddenEntriesAndTheImageStore) {
  kyv::testing::TempEnv env;
  fs::path base = env.root() / "lib";
  for (const char* f : {"KYV/image-store/files/ab/x.png", "photos/.hidden.png", ".cache/y.png", "a/B.JPG", "a/c.txt"})
    write_file(base / f, "x");
  auto list = list_image_paths_for_base(base);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(*list, std::vector<std::string>{"a/B.JPG"});
  EXPECT_FALSE(list_image_paths_for_base(env.root() / "missing"));

  // Folder links: a loop back up adds nothing, a second way into a folder
  // lists it once, and a link out of the library is passed over.
  write_file(env.root() / "outside" / "o.png", "x");
  fs::create_directory_symlink("..", base / "a" / "loop");
  fs::create_directory_symlink(base / "a", base / "again");
  fs::create_directory_symlink(env.root() / "outside", base / "out");
  list = list_image_paths_for_base(base);
  ASSERT_TRUE(list) << list.error();
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(*list == std::vector<std::string>{"a/B.JPG"} || *list == std::vector<std::string>{"again/B.JPG"})
      << list->front();
}

class RecentTest : public testing::StoreTest {
 protected:
  void SetUp() override { ASSERT_TRUE(init_app_data(app_)); }
  // Times count from one fixed point, so files given the same seconds get the
  // same time however long the writes take.
  void touch(const fs::path& p, int64_t seconds) {
    write_file(p, "x");
    fs::last_write_time(p, base_time_ + std::chrono::seconds(seconds));
  }
  const fs::file_time_type base_time_ = std::chrono::time_point_cast<std::chrono::seconds>(
      fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::vector<std::string> paths(const std::vector<DocumentRecentItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.path);
    return out;
  }
  std::vector<std::string> recorded() {
    auto conn = db_conn(app_);
    auto stmt = conn->prepare("SELECT rel_path FROM library_recent_files ORDER BY rel_path");
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
};

TEST_F(RecentTest, ListsOnlyVisibleIndexableDocumentsAndRecordsThem) {
  fs::path base = env_.root() / "base";
  for (const char* f : {"notes.md", ".notes-old.md", ".git/x.md", "~$report.docx", "photo.png", "KYV/derived/a.md"})
    touch(base / f, 1);
  auto r = document_list_recent_at_base(app_, base.string(), std::nullopt);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(paths(*r), std::vector<std::string>{"notes.md"});
  EXPECT_EQ(recorded(), std::vector<std::string>{"notes.md"});
  // Listing again keeps one row per file.
  ASSERT_TRUE(document_list_recent_at_base(app_, base.string(), std::nullopt));
  EXPECT_EQ(recorded(), std::vector<std::string>{"notes.md"});
}

TEST_F(RecentTest, OrdersByTimeThenPathAndClampsTheLimit) {
  fs::path base = env_.root() / "base";
  touch(base / "c.md", 10);
  touch(base / "b.md", 10);
  touch(base / "sub/a.md", 10);
  touch(base / "old.txt", 1);
  touch(base / "new.txt", 20);
  auto all = document_list_recent_at_base(app_, base.string(), 500);
  ASSERT_TRUE(all);
  EXPECT_EQ(paths(*all), (std::vector<std::string>{"new.txt", "b.md", "c.md", "sub/a.md", "old.txt"}));
  EXPECT_GT((*all)[0].mtime_ms, (*all)[1].mtime_ms);
  auto one = document_list_recent_at_base(app_, base.string(), 0);
  EXPECT_EQ(paths(*one), std::vector<std::string>{"new.txt"});
  // Among equal times the bounded collection evicts the smallest path first.
  auto two = document_list_recent_at_base(app_, base.string(), 2);
  EXPECT_EQ(paths(*two), (std::vector<std::string>{"new.txt", "sub/a.md"}));

  EXPECT_EQ(document_list_recent_at_base(app_, (base / "c.md").string(), std::nullopt).error(), "无效的库根路径");
  EXPECT_EQ(document_list_recent_at_base(app_, (base / "none").string(), std::nullopt).error(), "无效的库根路径");
}

}  // namespace
}  // namespace kyv::doc_store
