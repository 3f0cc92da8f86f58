#include "fixture.h"
#include "image_assets/downloads.h"
#include "image_assets/ingest.h"
#include "support/temp_env.h"

namespace kyv::image_assets_testing {
namespace {

using namespace image_assets;
using kyv::testing::FakeReply;
using kyv::testing::kChatRoute;



TEST_F(ImageAssetsTest, SyncTakesInALibraryOnceOverIpc) {
  configure_vision();
  server_.set_default(kChatRoute, vision_answer(R"({"isUseful":true,"summary":"插图"})"));
  const std::string a = png_bytes(10, 10, 'a');
  const std::string c = png_bytes(11, 11, 'c');
  kyv::testing::write_file(library_ / "a.png", a);
  kyv::testing::write_file(library_ / "b.jpg", std::string("\xFF\xD8\xFF\xE0") + std::string(20, 'b'));
  kyv::testing::write_file(library_ / "sub/a-copy.png", a);
  kyv::testing::write_file(library_ / ".hidden.png", png_bytes(1, 1, 'h'));
  kyv::testing::write_file(library_ / "big.png", png_bytes(1, 1, 'g') + std::string(kMaxIngestBytes + 1 - 33, 'g'));
  kyv::testing::write_file(library_ / "KYV/downloads/images/old.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16));
  kyv::testing::write_file(library_ / "c.png", gzipped(c));

  const Json first = invoke("rag_image_assets_sync", Json{{"basePath", library_.string()}});
  EXPECT_EQ(first, 6) << first.dump();  // every listed picture but the hidden one
  EXPECT_EQ(kyv::testing::read_file(library_ / "c.png"), c);
  EXPECT_TRUE(fs::exists(library_ / "KYV/downloads/images/old.webp"));

  auto records = load_merged_catalog(app_)->images;
  ASSERT_EQ(records.size(), 4u);  // a (and its copy), b, the migrated picture, c
  std::map<std::string, ImageAssetRecord> by_path;
  for (const auto& r : records) by_path[r.storageRelPath] = r;
  // One record for a.png and its copy, under whichever path the listing gave first.
  const std::string a_path = by_path.count("a.png") ? "a.png" : "sub/a-copy.png";
  ASSERT_TRUE(by_path.count(a_path));
  EXPECT_EQ(by_path[a_path].imageId, image_id_for_key("lib|" + content_md5_hex(a)));
  EXPECT_EQ(by_path[a_path].libraryRelPath, a_path);
  EXPECT_EQ(by_path[a_path].visualSummary, "插图");
  EXPECT_EQ(by_path.count("a.png") + by_path.count("sub/a-copy.png"), 1u);
  const auto migrated = std::find_if(records.begin(), records.end(),
                                     [](const ImageAssetRecord& r) { return r.sourceTitle == "会话下载"; });
  ASSERT_NE(migrated, records.end());
  EXPECT_TRUE(migrated->storageRelPath.starts_with("KYV/image-store/files/"));
  EXPECT_EQ(migrated->imageId, image_id_for_key("md5|" + migrated->contentMd5));
  EXPECT_EQ(migrated->originUrls, std::vector<std::string>{""});
  EXPECT_TRUE(fs::exists(system_root() / migrated->storageRelPath));
  const auto asked = server_.requests(kChatRoute).size();
  EXPECT_EQ(asked, 4u);

  // Again: no vision request, library records unchanged, same answer.
  const Json second = invoke("rag_image_assets_sync", Json{{"basePath", library_.string()}});
  EXPECT_EQ(second, first);
  EXPECT_EQ(server_.requests(kChatRoute).size(), asked);
  auto again = load_merged_catalog(app_)->images;
  for (const auto& r : again)
    if (r.sourceTitle != "会话下载") EXPECT_EQ(r, by_path[r.storageRelPath]);

  // A base that cannot be listed answers the listing's text.
  auto missing = ipc_.answer("rag_image_assets_sync", Json{{"basePath", (env_.root() / "nope").string()}}.dump());
  EXPECT_EQ(missing["ok"], false) << missing.dump();
}

TEST_F(ImageAssetsTest, DownloadsKeepOneRecordPerPicture) {
  configure_vision();
  server_.set_default(kChatRoute, vision_answer(R"({"isUseful":true,"summary":"图"})"));
  EXPECT_EQ(ingest_session_downloaded_image(app_, "", "png", "image/png", "").error(), "图片为空");
  EXPECT_EQ(ingest_session_downloaded_image(app_, std::string(kMaxIngestBytes + 1, 'x'), "png", "image/png", "")
                .error(),
            "图片超过上限 12582912 字节");
  const std::string picture = png_bytes(4, 5);
  auto stored = ingest_session_downloaded_image(app_, picture, "png", "image/png", " https://x.test/a.png ");
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(kyv::testing::read_file(stored->absolute_path), picture);
  auto again = ingest_session_downloaded_image(app_, picture, "png", "image/png", "https://x.test/a.png");
  ASSERT_TRUE(again);
  auto records = load_merged_catalog(app_)->images;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].originUrls, std::vector<std::string>{"https://x.test/a.png"});
  EXPECT_EQ(records[0].sourcePageUrl, "https://x.test/a.png");
  EXPECT_EQ(records[0].query, "web_download_image");
  EXPECT_EQ(server_.requests(kChatRoute).size(), 1u);

  // A picture catalogued from search without a verdict keeps its kind and is
  // analysed with the download hint.
  const std::string searched = png_bytes(6, 6, 's');
  ImageAssetRecord search = record(content_md5_hex(searched), "KYV/image-store/files/00/00/s.png");
  search.sourceKind = "search";
  search.analysisPending = true;
  auto catalog = load_merged_catalog(app_);
  catalog->images.push_back(search);
  ASSERT_TRUE(save_primary_catalog(app_, *catalog));
  ASSERT_TRUE(ingest_session_downloaded_image(app_, searched, "png", "image/png", "https://y.test/s.png"));
  const auto body = server_.requests(kChatRoute).back().body;
  EXPECT_NE(body.find("会话/工具下载（web_download_image）；图片 URL：https://y.test/s.png"), std::string::npos);
  EXPECT_EQ(load_merged_catalog(app_)->images[1].sourceKind, "search");
}

}  // namespace
}  // namespace kyv::image_assets_testing
