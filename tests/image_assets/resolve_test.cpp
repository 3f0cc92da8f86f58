#include "image_assets/resolve.h"

#include "fixture.h"
#include "support/temp_env.h"

namespace kyv::image_assets_testing {
namespace {

using namespace image_assets;

TEST_F(ImageAssetsTest, ResolveLibraryImagePathOverIpc) {
  const fs::path source = env_.root() / "source";
  kyv::testing::write_file(library_ / "images/a.png", png_bytes(1, 1));
  kyv::testing::write_file(library_ / "图.png", png_bytes(1, 1));
  kyv::testing::write_file(library_ / "a b.png", png_bytes(1, 1));
  kyv::testing::write_file(system_root() / "files/x.pdf", "%PDF");
  kyv::testing::write_file(source / "notes/a.png", png_bytes(1, 1));
  kyv::testing::write_file(library_ / "KYV/derived/doc_media/image1.webp", "webp");
  kyv::testing::write_file(library_ / "KYV/derived/two/image1.webp", "webp");
  kyv::testing::write_file(library_ / "KYV/derived/two/image1.jpg", "jpg");
  kyv::testing::write_file(system_root() / "KYV/image-store/files/ab/cd/abcd.png", png_bytes(1, 1));
  set_sources(Json::array({Json{{"id", "s1"}, {"label", "Label"}, {"path", source.string()}}}));
  ASSERT_TRUE(save_primary_catalog(
      app_, GlobalImageCatalog{{record("abcd", "KYV/image-store/files/ab/cd/abcd.png", "gone/cat.png")}}));

  struct Case {
    std::string rel;
    std::optional<fs::path> file;
  };
  const std::vector<Case> cases = {
      {"   ", std::nullopt},
      {"images\\a.png", library_ / "images/a.png"},
      {"%E5%9B%BE.png", library_ / "图.png"},
      {"a%2520b.png", library_ / "a b.png"},
      {"系统资料库/files/x.pdf", system_root() / "files/x.pdf"},
      {"system-library/files/x.pdf", system_root() / "files/x.pdf"},
      {"Label/notes/a.png", source / "notes/a.png"},
      {"gone/cat.png", system_root() / "KYV/image-store/files/ab/cd/abcd.png"},
      {"KYV/derived/doc_media/image1.png", library_ / "KYV/derived/doc_media/image1.webp"},
      {"KYV/derived/two/image1.png", std::nullopt},
      {"myKYV/derived/doc_media/image1.png", std::nullopt},
      {"KYV/derived/../derived/doc_media/image1.png", std::nullopt},
      {(library_ / "images/a.png").string(), library_ / "images/a.png"},
      {"nothing/here.png", std::nullopt},
  };
  for (const Case& c : cases) {
    const Json answer = invoke("resolve_library_image_path", Json{{"relPath", c.rel}});
    if (c.file) {
      EXPECT_EQ(answer, Json(c.file->string())) << c.rel;
    } else {
      EXPECT_EQ(answer, Json(nullptr)) << c.rel;
    }
  }
}

TEST_F(ImageAssetsTest, SourcesAndLabels) {
  EXPECT_EQ(strip_source_label_prefix(" L/a.png", " L "), "a.png");
  EXPECT_EQ(strip_source_label_prefix("L/", "L"), std::nullopt);
  EXPECT_EQ(strip_source_label_prefix("l/a.png", "L"), std::nullopt);
  EXPECT_EQ(strip_source_label_prefix("L/a.png", "  "), std::nullopt);

  // A source that is the user's library is not searched twice; nothing found
  // ends under the system library root.
  set_sources(Json::array({Json{{"id", "s1"}, {"label", "Lib"}, {"path", library_.string() + "/"}}}));
  EXPECT_EQ(resolve_asset_file_path(app_, "Lib/x.png"), system_root() / "Lib/x.png");
  kyv::testing::write_file(library_ / "x.png", "x");
  EXPECT_EQ(resolve_asset_file_path(app_, "x.png"), library_ / "x.png");
  // A percent escape that decodes to invalid UTF-8 is only tried as written.
  kyv::testing::write_file(library_ / "%FF.png", "x");
  EXPECT_EQ(resolve_library_image_absolute_path(app_, "%FF.png"), (library_ / "%FF.png").string());
  // A path longer than any file's is not looked at.
  EXPECT_EQ(resolve_library_image_absolute_path(app_, std::string(20000, 'a')), std::nullopt);
}

TEST_F(ImageAssetsTest, ImagePreviewShowsTheCatalogueVerdict) {
  kyv::testing::write_file(library_ / "pics/a.png", png_bytes(30, 20));
  kyv::testing::write_file(library_ / "pics/b.png", png_bytes(7, 9));
  kyv::testing::write_file(library_ / "pics/c.webp", "RIFF....WEBP");
  ImageAssetRecord a = record("a1", "pics/a.png", "pics/a.png");
  a.width = 30;
  a.height = 20;
  a.isUseful = true;
  a.visualSummary = "一只猫";
  a.tags = {"猫"};
  a.sourcePageUrl = "https://x.test/p";
  ASSERT_TRUE(save_primary_catalog(app_, GlobalImageCatalog{{a}}));

  const Json with_record = invoke("document_preview", Json{{"path", "pics/a.png"}});
  const Json payload = Json::parse(with_record["content"].get<std::string>());
  EXPECT_EQ(payload["visualSummary"], "一只猫");
  EXPECT_EQ(payload["isUseful"], true);
  EXPECT_EQ(payload["analysisPending"], false);
  EXPECT_EQ(payload["sourcePageUrl"], "https://x.test/p");
  EXPECT_EQ(payload["tags"], Json::array({"猫"}));
  EXPECT_TRUE(with_record["warning"].is_null()) << with_record.dump();

  const Json without = invoke("document_preview", Json{{"path", "pics/b.png"}});
  const Json defaults = Json::parse(without["content"].get<std::string>());
  EXPECT_EQ(defaults["analysisPending"], true);
  EXPECT_EQ(defaults["width"], 7);
  EXPECT_EQ(without["warning"],
            "VISION 描述暂未就绪；若尚未配置 Vision 路由，会先显示图片本体，描述会保持待生成。");
  const Json webp = invoke("document_preview", Json{{"path", "pics/c.webp"}});
  EXPECT_EQ(Json::parse(webp["content"].get<std::string>())["mime"], "image/webp");
}

}  // namespace
}  // namespace kyv::image_assets_testing
