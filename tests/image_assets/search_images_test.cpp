#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "agent_report/link_keys.h"
#include "image_assets/catalog.h"
#include "image_assets/search_images.h"
#include "image_assets/vision.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "fixture.h"

namespace kyv::image_assets_testing {
namespace {

using agent::report::stable_hash_hex;
using image_assets::content_md5_hex;
using image_assets::ingest_web_search_for_plan;
using image_assets::load_merged_catalog;
using image_assets::save_primary_catalog;
using kyv::testing::FakeReply;
using kyv::testing::kChatRoute;
using web_search::WebSearchResult;

// Web pages and their images on a second loopback server.
class SearchImagesTest : public ImageAssetsTest {
 protected:
  void SetUp() override {
    ImageAssetsTest::SetUp();
    configure_vision();
    server_.set_default(kChatRoute, vision_answer(R"({"isUseful":true,"summary":"一张图表"})"));
  }

  // A distinct PNG served at /img/<n>.png.
  std::string image(int n) {
    const std::string path = fmt::format("/img/{}.png", n);
    images_.set_default("GET " + path, FakeReply::bytes(png_bytes(10 + n, 20 + n, static_cast<char>('a' + n)),
                                                        "image/png"));
    return url(path);
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", images_.port(), path); }
  size_t image_requests() const { return images_.requests().size(); }
  size_t vision_requests() const { return server_.requests(kChatRoute).size(); }

  kyv::testing::FakeModelServer images_;
};

TEST_F(SearchImagesTest, SearchResultsAreCappedPerResultAndPerRun) {
  std::vector<WebSearchResult> results;
  int n = 0;
  for (int r = 0; r < 8; ++r) {
    WebSearchResult result{fmt::format("Page {}", r), url(fmt::format("/page/{}", r)), "snippet", {}, std::nullopt};
    // The first result's first address is refused but still uses one of the two looks.
    if (r == 0) result.images.push_back("ftp://x.test/a.png");
    for (int i = 0; i < 3; ++i) result.images.push_back(image(n++));
    results.push_back(std::move(result));
  }
  auto run = ingest_web_search_for_plan(app_, "no-prefs", 3, "charts", results, std::nullopt);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->items.size(), 12u);
  EXPECT_EQ(run->useful_library_paths.size(), 12u);
  EXPECT_EQ(image_requests(), 12u);
  EXPECT_EQ(vision_requests(), 12u);  // no registered run: no vision limit
  // Only the first two addresses of a result are looked at.
  EXPECT_TRUE(images_.requests("GET /img/2.png").empty());
  EXPECT_EQ(run->items[0].source_page_url, url("/page/0"));
  EXPECT_EQ(run->items[1].source_page_url, url("/page/1"));

  const auto& item = run->items[1];
  const std::string address = url("/img/3.png");
  const std::string url_hash = stable_hash_hex(address + "?");
  const std::string content_hash = stable_hash_hex(fmt::format("{}|Page 1|snippet", url("/page/1")));
  EXPECT_EQ(item.url_hash, url_hash);
  EXPECT_EQ(item.content_hash, content_hash);
  EXPECT_EQ(item.image_id, "img-" + stable_hash_hex(url_hash + "|" + content_hash));
  EXPECT_EQ(item.first_seen_step, 3u);
  EXPECT_EQ(item.context, "snippet");
  EXPECT_EQ(item.semantic_description,
            "与「charts」相关，来源于《Page 1》。图片线索：3.png。上下文摘要：snippet。视觉摘要：一张图表");
  EXPECT_TRUE(item.is_useful);
  EXPECT_FALSE(item.analysis_pending);

  auto catalog = load_merged_catalog(app_);
  ASSERT_TRUE(catalog);
  const auto& record = *std::find_if(catalog->images.begin(), catalog->images.end(),
                                     [&](const ImageAssetRecord& r) { return r.imageId == item.asset_id; });
  EXPECT_EQ(record.sourceKind, "search");
  EXPECT_EQ(record.originUrls, std::vector<std::string>{address + "?"});
  EXPECT_EQ(record.storageRelPath, item.url);
  EXPECT_EQ(record.imageId, "img-" + stable_hash_hex("md5|" + record.contentMd5));
  EXPECT_EQ(record.width, 13u);
  EXPECT_EQ(record.query, "charts");
  EXPECT_TRUE(fs::exists(system_root() / record.storageRelPath));
  EXPECT_EQ(run->useful_library_paths[1], record.storageRelPath);
}

TEST_F(SearchImagesTest, VisionBudgetOfTheRun) {
  std::vector<WebSearchResult> results;
  for (int n = 0; n < 6; ++n) results.push_back({"T", url("/p"), "s", {image(n)}, std::nullopt});
  {
    // The normal mode allows four vision requests; later images are degraded.
    rag_session_prefs::RagRunPrefsGuard prefs("normal-run", std::nullopt, true);
    auto run = ingest_web_search_for_plan(app_, "normal-run", 1, "q", results, std::nullopt);
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->items.size(), 6u);
    EXPECT_EQ(vision_requests(), 4u);
    EXPECT_TRUE(run->items[3].is_useful);
    EXPECT_FALSE(run->items[4].is_useful);
    EXPECT_FALSE(run->items[4].analysis_pending);
  }
  // The fast mode never asks the model.
  server_.clear_requests();
  for (int n = 10; n < 13; ++n) results.push_back({"T", url("/p"), "s", {image(n)}, std::nullopt});
  rag_session_prefs::RagRunPrefsGuard prefs("fast-run", "fast", true);
  auto run = ingest_web_search_for_plan(app_, "fast-run", 1, "q", results, std::nullopt);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->items.size(), 6u);  // the fast run cap
  EXPECT_EQ(vision_requests(), 0u);
}

TEST_F(SearchImagesTest, EmbeddedImageOnATextPageTakesTheFastPath) {
  const std::string address = image(1);
  const std::string text = std::string(120, 't') + "\n\n![chart](" + address + ")\n\n" + std::string(300, 'u');
  rag_session_prefs::RagRunPrefsGuard prefs("text-page", std::nullopt, true);
  auto run = ingest_web_search_for_plan(app_, "text-page", 1, "q", {{"T", url("/p"), "s", {address}, text}}, false);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->items.size(), 1u);
  EXPECT_TRUE(run->items[0].is_useful);
  EXPECT_EQ(vision_requests(), 0u);
  EXPECT_EQ(run->items[0].context, text.substr(0, 600));
  // No slot was spent: four vision requests remain for this run.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(rag_session_prefs::try_consume_vision_slot("text-page"));
  EXPECT_FALSE(rag_session_prefs::try_consume_vision_slot("text-page"));

  // The same page as an image page is sent to the model.
  const std::string other = image(2);
  const std::string page2 = "short ![c](" + other + ") x";
  auto image_page = ingest_web_search_for_plan(app_, "no-prefs", 1, "q", {{"T", url("/p"), "s", {other}, page2}}, true);
  ASSERT_TRUE(image_page) << image_page.error();
  EXPECT_EQ(vision_requests(), 1u);
}

TEST_F(SearchImagesTest, NonRasterAnswersAreSkippedAndLogged) {
  images_.set_default("GET /x.svg", FakeReply::bytes("<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"));
  images_.set_default("GET /page.html", FakeReply::bytes("<html>hi</html>", "text/html"));
  FakeReply refused = FakeReply::bytes("no", "text/plain");
  refused.status = 403;
  images_.set_default("GET /hot.png", refused);
  const std::string jpeg("\xFF\xD8\xFF\xE0" "jpeg-bytes", 14);
  images_.set_default("GET /b.jpg", FakeReply::bytes(jpeg, "image/jpeg"));
  const std::string png = image(1);

  ::testing::internal::CaptureStderr();
  auto run = ingest_web_search_for_plan(app_, "no-prefs", 1, "q",
                                        {{"T", url("/p"), "s", {url("/x.svg"), url("/page.html")}, std::nullopt},
                                         {"T", url("/p"), "s", {url("/hot.png"), png}, std::nullopt},
                                         {"T", url("/p"), "s", {url("/b.jpg")}, std::nullopt}},
                                        std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->items.size(), 2u);
  EXPECT_NE(log.find("[image_assets] 跳过图片 " + url("/x.svg") + ": 出于安全考虑，不支持保存 SVG/HTML/脚本类响应为图片"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[image_assets] 跳过图片 " + url("/page.html") + ": 下载失败: 响应为 HTML"), std::string::npos);
  EXPECT_NE(log.find("[image_assets] 跳过图片 " + url("/hot.png") + ": 下载失败: HTTP 403"), std::string::npos);
  auto catalog = load_merged_catalog(app_);
  ASSERT_TRUE(catalog);
  EXPECT_EQ(catalog->images.size(), 2u);
  EXPECT_TRUE(std::any_of(catalog->images.begin(), catalog->images.end(),
                          [](const ImageAssetRecord& r) { return r.mime == "image/jpeg"; }));
}

TEST_F(SearchImagesTest, KnownPicturesReuseTheirRecord) {
  // A library picture with a full verdict is not analysed again and stays "library".
  const std::string library_png = png_bytes(7, 7, 'L');
  ImageAssetRecord library = record(content_md5_hex(library_png), "photos/l.png", "photos/l.png");
  library.visualSummary = "已有摘要";
  library.analyzedAt = "2026-01-01T00:00:00Z";
  // One catalogued without any text is analysed again and becomes "search".
  const std::string bare_png = png_bytes(8, 8, 'B');
  ImageAssetRecord bare = record(content_md5_hex(bare_png), "photos/b.png", "photos/b.png");
  GlobalImageCatalog catalog;
  catalog.images = {library, bare};
  ASSERT_TRUE(save_primary_catalog(app_, catalog));
  images_.set_default("GET /l.png", FakeReply::bytes(library_png, "image/png"));
  images_.set_default("GET /b.png", FakeReply::bytes(bare_png, "image/png"));

  auto run = ingest_web_search_for_plan(app_, "no-prefs", 1, "q",
                                        {{"T", url("/p"), "s", {url("/l.png?utm_source=z"), url("/b.png")}, std::nullopt}},
                                        std::nullopt);
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->items.size(), 2u);
  EXPECT_EQ(vision_requests(), 1u);
  auto after = load_merged_catalog(app_);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->images[0].sourceKind, "library");
  EXPECT_EQ(after->images[0].visualSummary, "已有摘要");
  EXPECT_EQ(after->images[0].originUrls, std::vector<std::string>{url("/l.png?")});
  EXPECT_EQ(after->images[1].sourceKind, "search");
  EXPECT_EQ(after->images[1].visualSummary, "一张图表");
  EXPECT_EQ(run->items[0].semantic_description.find("视觉摘要：已有摘要") != std::string::npos, true);

  // A stored file deleted later: the item still comes back, without a library path.
  const std::string address = image(3);
  auto first = ingest_web_search_for_plan(app_, "no-prefs", 1, "q", {{"T", url("/p"), "s", {address}, std::nullopt}},
                                          std::nullopt);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->useful_library_paths.size(), 1u);
  fs::remove(system_root() / first->items[0].url);
  auto second = ingest_web_search_for_plan(app_, "no-prefs", 2, "q", {{"T", url("/q"), "s", {address}, std::nullopt}},
                                           std::nullopt);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(second->items.size(), 1u);
  EXPECT_EQ(second->items[0].url, first->items[0].url);
  EXPECT_NE(second->items[0].image_id, first->items[0].image_id);  // another page
  EXPECT_TRUE(second->useful_library_paths.empty());

  // Nothing to take: two empty lists.
  auto empty = ingest_web_search_for_plan(app_, "no-prefs", 1, "q", {{"T", url("/p"), "s", {}, std::nullopt}}, std::nullopt);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());
}

}  // namespace
}  // namespace kyv::image_assets_testing

namespace kyv::image_assets_testing {
namespace {

TEST_F(ImageAssetsTest, SearchImagesStayPendingWithoutAUsableVisionModel) {
  kyv::testing::FakeModelServer images;
  images.set_default("GET /a.png", kyv::testing::FakeReply::bytes(png_bytes(3, 3), "image/png"));
  const std::string address = fmt::format("http://127.0.0.1:{}/a.png", images.port());
  ::testing::internal::CaptureStderr();
  auto run = image_assets::ingest_web_search_for_plan(app_, "no-prefs", 1, "q",
                                                      {{"T", "https://x.test/p", "s", {address}, std::nullopt}},
                                                      std::nullopt);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(run) << run.error();
  ASSERT_EQ(run->items.size(), 1u);
  EXPECT_TRUE(run->items[0].analysis_pending);
  EXPECT_TRUE(run->useful_library_paths.empty());
  EXPECT_NE(log.find("[image_assets] Vision"), std::string::npos) << log;
  // The page address went along as the Referer.
  EXPECT_EQ(images.requests("GET /a.png").at(0).header("referer"), "https://x.test/p");
}

}  // namespace
}  // namespace kyv::image_assets_testing
