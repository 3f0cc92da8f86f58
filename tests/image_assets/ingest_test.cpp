#include "image_assets/ingest.h"

#include "fixture.h"
#include "support/temp_env.h"
#include "web_image_download/image_types.h"

namespace kyv::image_assets_testing {
namespace {

using namespace image_assets;
using kyv::testing::FakeReply;
using kyv::testing::kChatRoute;


TEST(ResolveImageExtension, TypesBytesAndRefusals) {
  const std::string png = png_bytes(1, 1);
  struct Case {
    std::string bytes;
    std::string type;
    std::string result;  // extension, or "!" + error
  };
  const std::vector<Case> cases = {
      {png, "image/svg+xml", "!出于安全考虑，不支持保存 SVG/HTML/脚本类响应为图片"},
      {png, "text/HTML; charset=utf-8", "!出于安全考虑，不支持保存 SVG/HTML/脚本类响应为图片"},
      {png, "IMAGE/JPEG; q=1", "jpg"},
      {png, "image/x-ms-bmp", "bmp"},
      {png, "image/weird", "png"},
      {"plain", "image/weird", "bin"},
      {png, "application/octet-stream", "png"},
      {"plain", "application/octet-stream", "!响应不是可识别的栅格图片（Content-Type: application/octet-stream）"},
      {"plain", "  ", "!响应不是可识别的栅格图片（Content-Type: (缺失)）"},
  };
  for (const Case& c : cases) {
    auto r = web_image_download::resolve_image_extension(c.bytes, c.type);
    EXPECT_EQ(r ? *r : "!" + r.error(), c.result) << c.type;
  }
}

class IngestTest : public ImageAssetsTest {
 protected:
  std::vector<ImageAssetRecord> records() { return load_merged_catalog(app_)->images; }
  size_t vision_requests() { return server_.requests(kChatRoute).size(); }
};

TEST_F(IngestTest, NewPicturesGetARecordAndAVerdictOnce) {
  configure_vision();
  server_.set_default(kChatRoute, vision_answer(R"({"isUseful":true,"summary":"流程图"})"));
  const std::string picture = png_bytes(12, 34);
  kyv::testing::write_file(library_ / "pics/flow", picture);
  ASSERT_TRUE(ensure_library_image_asset(app_, library_, "pics/flow"));
  auto saved = records();
  ASSERT_EQ(saved.size(), 1u);
  const ImageAssetRecord& r = saved[0];
  EXPECT_EQ(r.imageId, image_id_for_key("lib|" + content_md5_hex(picture)));
  EXPECT_EQ(r.storageRelPath, "pics/flow");
  EXPECT_EQ(r.libraryRelPath, "pics/flow");
  EXPECT_EQ(r.sourceKind, "library");
  EXPECT_EQ(r.mime, "image/jpeg");  // no extension: taken as jpg
  EXPECT_EQ(std::make_pair(r.width, r.height), std::make_pair(12u, 34u));
  EXPECT_EQ(r.visualSummary, "流程图");
  EXPECT_FALSE(r.analysisPending);
  EXPECT_EQ(r.libraryMtimeMs, file_mtime_ms(library_ / "pics/flow"));
  EXPECT_FALSE(r.createdAt.empty());
  const auto first = server_.requests(kChatRoute).back().body;
  EXPECT_NE(first.find("库内相对路径：pics/flow"), std::string::npos);

  // Unchanged: no second request, no write.
  const auto asked = vision_requests();
  const auto written = fs::last_write_time(system_root() / "KYV/image-store/catalog.json");
  ASSERT_TRUE(ensure_library_image_asset(app_, library_, "pics/flow"));
  EXPECT_EQ(vision_requests(), asked);
  EXPECT_EQ(fs::last_write_time(system_root() / "KYV/image-store/catalog.json"), written);

  // A second copy is an alias of the analysed one: nothing recorded for it.
  kyv::testing::write_file(library_ / "copy.png", picture);
  ASSERT_TRUE(ensure_library_image_asset(app_, library_, "copy.png"));
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].storageRelPath, "pics/flow");

  // Moved: the record follows the file and keeps its verdict without a request.
  fs::remove(library_ / "pics/flow");
  ASSERT_TRUE(ensure_library_image_asset(app_, library_, "copy.png"));
  EXPECT_EQ(records()[0].storageRelPath, "copy.png");
  EXPECT_EQ(records()[0].visualSummary, "流程图");
  EXPECT_EQ(records()[0].mime, "image/png");
  EXPECT_EQ(vision_requests(), asked);
}

TEST_F(IngestTest, SizesReadFailuresAndFailedVerdicts) {
  configure_vision();
  kyv::testing::write_file(library_ / "empty.png", "");
  kyv::testing::write_file(library_ / "big.png", png_bytes(1, 1) + std::string(kMaxIngestBytes, 'a'));
  EXPECT_TRUE(ensure_library_image_asset(app_, library_, "empty.png"));
  EXPECT_TRUE(ensure_library_image_asset(app_, library_, "big.png"));
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(ensure_library_image_asset(app_, library_, "missing.png"));

  // No usable vision answer: pending, and not asked again while the file is unchanged.
  server_.set_default(kChatRoute, FakeReply::error(400, "no vision here"));
  kyv::testing::write_file(library_ / "a.png", png_bytes(2, 2));
  ASSERT_TRUE(ensure_library_image_asset(app_, library_, "a.png"));
  ASSERT_EQ(records().size(), 1u);
  EXPECT_TRUE(records()[0].analysisPending);
  EXPECT_TRUE(records()[0].analyzedAt.has_value());
  const auto asked = vision_requests();
  ASSERT_TRUE(ensure_library_image_asset(app_, library_, "a.png"));
  EXPECT_EQ(vision_requests(), asked);
}

TEST_F(IngestTest, APreviewCataloguesANewPicture) {
  configure_vision();
  server_.set_default(kChatRoute, vision_answer(R"({"isUseful":false,"summary":"空白"})"));
  kyv::testing::write_file(library_ / "new.png", png_bytes(3, 3));
  const Json preview = invoke("document_preview", Json{{"path", "new.png"}});
  EXPECT_EQ(preview["view_type"], "image");
  ASSERT_EQ(records().size(), 1u);
  EXPECT_EQ(records()[0].libraryRelPath, "new.png");
  EXPECT_EQ(Json::parse(preview["content"].get<std::string>())["visualSummary"], "空白");
}

}  // namespace
}  // namespace kyv::image_assets_testing
