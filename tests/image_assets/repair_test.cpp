#include "image_assets/repair.h"

#include <sys/stat.h>

#include "fixture.h"
#include "support/temp_env.h"
#include "web_image_download/image_types.h"

namespace kyv::image_assets_testing {
namespace {

using namespace image_assets;
namespace wid = web_image_download;


TEST(ImageTypes, SniffMimeAndGzip) {
  struct Case {
    std::string bytes;
    std::string ext;
  };
  const std::vector<Case> cases = {
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {png_bytes(1, 1), "png"},
      {"GIF89a..", "gif"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
      {std::string("\0\0\0\x18" "ftypheic", 12), "heic"},
      {std::string("\0\0\0\x18" "ftypavif", 12), "avif"},
      {"\xFF\x0A", "jxl"},
      {"BM....", "bmp"},
      {"<svg", "bin"},
      {"B", "bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(wid::sniff_image_extension(c.bytes), c.ext) << c.bytes;
  EXPECT_EQ(wid::mime_from_extension("webp"), "image/webp");
  EXPECT_EQ(wid::mime_from_extension("heif"), "image/heic");
  EXPECT_EQ(wid::mime_from_extension("PNG"), "image/jpeg");

  const std::string picture = png_bytes(3, 4);
  EXPECT_EQ(wid::try_decompress_gzip_to_image_bytes(gzipped(picture)), picture);
  EXPECT_EQ(wid::try_decompress_gzip_to_image_bytes(gzipped("just text")), std::nullopt);
  EXPECT_EQ(wid::try_decompress_gzip_to_image_bytes("\x1F\x8B"), std::nullopt);
  EXPECT_EQ(wid::try_decompress_gzip_to_image_bytes(gzipped(picture).substr(0, 12)), std::nullopt);
  std::string huge = png_bytes(1, 1) + std::string(wid::kMaxImageBytes, 'a');
  EXPECT_EQ(wid::try_decompress_gzip_to_image_bytes(gzipped(huge)), std::nullopt);
}

TEST(RepairRead, PlainPicturesStayAndWrappedOnesAreRewritten) {
  kyv::testing::TempEnv env;
  const std::string picture = png_bytes(5, 6);
  kyv::testing::write_file(env.root() / "plain.png", picture);
  auto plain = read_library_image_bytes_repaired(env.root() / "plain.png");
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->was_gzipped);
  EXPECT_EQ(plain->bytes, picture);

  kyv::testing::write_file(env.root() / "wrapped.png", gzipped(picture));
  auto wrapped = read_library_image_bytes_repaired(env.root() / "wrapped.png");
  ASSERT_TRUE(wrapped);
  EXPECT_TRUE(wrapped->was_gzipped);
  EXPECT_EQ(wrapped->bytes, picture);
  EXPECT_EQ(kyv::testing::read_file(env.root() / "wrapped.png"), picture);
  EXPECT_FALSE(read_library_image_bytes_repaired(env.root() / "missing.png"));
}

TEST(RepairRead, AReadOnlyFileKeepsItsWrapperAndStillGivesThePicture) {
  kyv::testing::TempEnv env;
  const std::string picture = png_bytes(5, 6);
  kyv::testing::write_file(env.root() / "ro.png", gzipped(picture));
  ::chmod((env.root() / "ro.png").c_str(), 0444);
  if (::access((env.root() / "ro.png").c_str(), W_OK) == 0) GTEST_SKIP() << "running with write access to everything";
  ::testing::internal::CaptureStderr();
  auto ro = read_library_image_bytes_repaired(env.root() / "ro.png");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->bytes, picture);
  EXPECT_TRUE(err.starts_with("[image_assets] gzip 修复写回失败 ")) << err;
  EXPECT_EQ(kyv::testing::read_file(env.root() / "ro.png"), gzipped(picture));
}

TEST(RepairPass, RepairsRecordsAndResetsTheirVerdicts) {
  kyv::testing::TempEnv env;
  const fs::path base = env.root();
  const std::string picture = png_bytes(7, 8);
  kyv::testing::write_file(base / "pics/a.png", gzipped(picture));
  kyv::testing::write_file(base / "store/b.png", gzipped(picture));
  kyv::testing::write_file(base / "pics/text.png", gzipped("hello"));
  ImageAssetRecord a = record("old", "pics/a.png", "pics/a.png");
  a.isUseful = true;
  a.visualSummary = "旧描述";
  a.analyzedAt = "2026-01-01T00:00:00Z";
  ImageAssetRecord b = record("old2", "store/b.png", std::string("  "));
  ImageAssetRecord missing = record("m", "nowhere.png");
  ImageAssetRecord text = record("t", "pics/text.png");
  ASSERT_TRUE(save_global_catalog(base, GlobalImageCatalog{{a, b, missing, text}}));

  auto result = repair_gzipped_library_images_inner(base);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->repaired_paths, (std::vector<std::string>{"pics/a.png", "store/b.png"}));
  EXPECT_EQ(result->repaired_count, 2u);
  EXPECT_EQ(kyv::testing::read_file(base / "pics/a.png"), picture);
  const auto saved = load_global_catalog(base);
  const auto& repaired = saved.images[0];
  EXPECT_EQ(repaired.imageId, "img-old");
  EXPECT_EQ(repaired.contentMd5, content_md5_hex(picture));
  EXPECT_EQ(repaired.mime, "image/png");
  EXPECT_EQ(std::make_pair(repaired.width, repaired.height), std::make_pair(7u, 8u));
  EXPECT_TRUE(repaired.analysisPending);
  EXPECT_FALSE(repaired.isUseful);
  EXPECT_EQ(repaired.visualSummary, "");
  EXPECT_EQ(repaired.analyzedAt, std::nullopt);
  EXPECT_EQ(saved.images[3], text);

  // Nothing left to repair: the catalogue file is not written again.
  const auto before = fs::last_write_time(base / "KYV/image-store/catalog.json");
  auto again = repair_gzipped_library_images_inner(base);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->repaired_count, 0u);
  EXPECT_EQ(fs::last_write_time(base / "KYV/image-store/catalog.json"), before);
}

}  // namespace
}  // namespace kyv::image_assets_testing
