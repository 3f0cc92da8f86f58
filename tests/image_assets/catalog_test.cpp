#include "image_assets/catalog.h"

#include "core/hash.h"
#include "fixture.h"
#include "image_assets/lookup.h"
#include "support/temp_env.h"

namespace kyv::image_assets_testing {
namespace {

using namespace image_assets;

fs::path catalog_file(const fs::path& root) { return root / "KYV/image-store/catalog.json"; }

void write_catalog_text(const fs::path& root, const std::string& text) {
  kyv::testing::write_file(catalog_file(root), text);
}

const std::string kMinimal =
    R"({"imageId":"img-1","contentMd5":"abc","storageRelPath":"a.png","sourceKind":"library","mime":"image/png"})";

TEST(Catalog, MinimalRecordLoadsWithDefaultsAndSavesAll25Keys) {
  kyv::testing::TempEnv env;
  write_catalog_text(env.root(), R"({"images":[)" + kMinimal.substr(0, kMinimal.size() - 1) +
                                     R"(,"extra":1,"sourceTitle":"图库"}],"other":true})");
  GlobalImageCatalog loaded = load_global_catalog(env.root());
  ASSERT_EQ(loaded.images.size(), 1u);
  EXPECT_EQ(loaded.images[0].width, 0u);
  EXPECT_FALSE(loaded.images[0].analysisPending);
  EXPECT_EQ(loaded.images[0].libraryRelPath, std::nullopt);

  ASSERT_TRUE(save_global_catalog(env.root(), loaded));
  EXPECT_EQ(kyv::testing::read_file(catalog_file(env.root())),
            "{\n  \"images\": [\n    {\n      \"imageId\": \"img-1\",\n      \"contentMd5\": \"abc\",\n"
            "      \"originUrls\": [],\n      \"storageRelPath\": \"a.png\",\n      \"libraryRelPath\": null,\n"
            "      \"sourceKind\": \"library\",\n      \"sourcePageUrl\": null,\n      \"sourceTitle\": \"图库\",\n"
            "      \"query\": null,\n      \"mime\": \"image/png\",\n      \"width\": 0,\n      \"height\": 0,\n"
            "      \"isUseful\": false,\n      \"analysisPending\": false,\n      \"rejectionReasons\": [],\n"
            "      \"visualSummary\": \"\",\n      \"visualDetail\": \"\",\n      \"ocrText\": \"\",\n"
            "      \"tags\": [],\n      \"usedCount\": 0,\n      \"lastIndexedAt\": null,\n"
            "      \"libraryMtimeMs\": null,\n      \"analyzedAt\": null,\n      \"createdAt\": \"\",\n"
            "      \"updatedAt\": \"\"\n    }\n  ]\n}");
  EXPECT_EQ(load_global_catalog(env.root()), loaded);

  ASSERT_TRUE(save_global_catalog(env.root(), GlobalImageCatalog{}));
  EXPECT_EQ(kyv::testing::read_file(catalog_file(env.root())), "{\n  \"images\": []\n}");
}

TEST(Catalog, AnyBadRecordMakesTheWholeFileEmpty) {
  kyv::testing::TempEnv env;
  const std::string good = R"({"images":[)" + kMinimal + "]}";
  auto with = [&](const std::string& replace, const std::string& by) {
    std::string text = good;
    text.replace(text.find(replace), replace.size(), by);
    return text;
  };
  const std::vector<std::string> bad = {
      with(R"(,"mime":"image/png")", ""),
      with(R"("mime":"image/png")", R"("mime":"image/png","width":-1)"),
      with(R"("mime":"image/png")", R"("mime":"image/png","width":1.0)"),
      with(R"("mime":"image/png")", R"("mime":"image/png","height":4294967296)"),
      with(R"("mime":"image/png")", R"("mime":"image/png","visualSummary":null)"),
      with(R"("mime":"image/png")", R"("mime":"image/png","mime":"image/gif")"),
      good + " x",
      "\xff" + good,
      R"({"other":[]})",
  };
  for (const std::string& text : bad) {
    write_catalog_text(env.root(), text);
    EXPECT_TRUE(load_global_catalog(env.root()).images.empty()) << text;
  }
  write_catalog_text(env.root(), good);
  EXPECT_EQ(load_global_catalog(env.root()).images.size(), 1u);
  // A leftover temporary file is not read.
  kyv::testing::write_file(env.root() / "KYV/image-store/catalog.json.tmp", "junk");
  EXPECT_EQ(load_global_catalog(env.root()).images.size(), 1u);
}

TEST(Catalog, AnUnreadableFileIsKeptAsideOnTheNextSave) {
  kyv::testing::TempEnv env;
  write_catalog_text(env.root(), R"({"images":[{"imageId":"x"}]})");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_global_catalog(env.root(), GlobalImageCatalog{{record("d1", "a.png")}}));
  const std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(env.root() / "KYV/image-store"))
    if (entry.path().filename().string().starts_with("catalog.json.corrupt-")) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(kyv::testing::read_file(aside[0]), R"({"images":[{"imageId":"x"}]})");
  EXPECT_EQ(err, fmt::format("[image_assets] unreadable catalogue kept as {}\n", aside[0].string()));
  EXPECT_EQ(load_global_catalog(env.root()).images.size(), 1u);
  // A readable file is simply replaced.
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(save_global_catalog(env.root(), GlobalImageCatalog{}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(Catalog, SaveFailuresNameTheirStep) {
  kyv::testing::TempEnv env;
  fs::create_directories(env.root() / "a/KYV/image-store/catalog.json.tmp");
  EXPECT_EQ(save_global_catalog(env.root() / "a", GlobalImageCatalog{}).error(), "创建临时文件失败: Is a directory");
  kyv::testing::write_file(env.root() / "b/KYV/image-store/catalog.json/inside", "x");
  EXPECT_EQ(save_global_catalog(env.root() / "b", GlobalImageCatalog{}).error(), "原子替换失败: Is a directory");
  kyv::testing::write_file(env.root() / "c/KYV", "file");
  EXPECT_TRUE(save_global_catalog(env.root() / "c", GlobalImageCatalog{}).error().starts_with("创建目录失败: "));
}

TEST(Catalog, StorePathsAndFileFacts) {
  const fs::path base("/b");
  EXPECT_EQ(storage_path_for_md5(base, "a", "png"), fs::path("/b/KYV/image-store/files/00/00/a.png"));
  EXPECT_EQ(storage_path_for_md5(base, "abc", "png"), fs::path("/b/KYV/image-store/files/ab/00/abc.png"));
  EXPECT_EQ(storage_path_for_md5(base, "0123456789abcdef0123456789abcdef", "webp"),
            fs::path("/b/KYV/image-store/files/01/23/0123456789abcdef0123456789abcdef.webp"));
  EXPECT_EQ(image_store_rel_path_for_md5(base, "0123ab", "jpg"), "KYV/image-store/files/01/23/0123ab.jpg");
  EXPECT_EQ(content_md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(image_id_for_key("md5|x"), fmt::format("img-{:016x}", hash::fnv1a_64("md5|x")));

  kyv::testing::TempEnv env;
  EXPECT_EQ(file_mtime_ms(env.root() / "missing"), 0u);
  kyv::testing::write_file(env.root() / "t.txt", "plain text");
  EXPECT_EQ(raster_dimensions(env.root() / "t.txt"), std::make_pair(0u, 0u));
  kyv::testing::write_file(env.root() / "p.png", png_bytes(640, 480));
  EXPECT_EQ(raster_dimensions(env.root() / "p.png"), std::make_pair(640u, 480u));
  EXPECT_GT(file_mtime_ms(env.root() / "p.png"), 1700000000000u);
}

TEST_F(ImageAssetsTest, MergedLoadPutsThePrimaryFirstAndDropsKnownDigests) {
  ASSERT_TRUE(save_global_catalog(system_root(), GlobalImageCatalog{{record("D", "s.png"), record("E", "e.png")}}));
  ASSERT_TRUE(save_global_catalog(library_, GlobalImageCatalog{{record("D", "lib-d.png"), record("F", "f1.png"),
                                                                 record("F", "f2.png"), record("d", "lower.png")}}));
  auto merged = load_merged_catalog(app_);
  ASSERT_TRUE(merged) << merged.error();
  std::vector<std::string> paths;
  for (const auto& r : merged->images) paths.push_back(r.storageRelPath);
  EXPECT_EQ(paths, (std::vector<std::string>{"s.png", "e.png", "f1.png", "lower.png"}));

  // The library base written as the system root with a trailing slash is read once.
  use_library(fs::path(system_root().string() + "//"));
  EXPECT_EQ(load_merged_catalog(app_)->images.size(), 2u);
  // No library folder set: the primary catalogue alone, no error.
  use_library(std::nullopt);
  EXPECT_EQ(load_merged_catalog(app_)->images.size(), 2u);
  EXPECT_TRUE(fs::is_directory(system_root() / "KYV/downloads/images"));
  EXPECT_TRUE(fs::is_directory(system_root() / "AIGC/writes"));
}

TEST_F(ImageAssetsTest, LookupByPathTextAndLastSegment) {
  const std::vector<ImageAssetRecord> records = {
      record("1", "KYV/image-store/files/aa/bb/1.png", "photos/cat.png"),
      record("2", "photos/cat.png"),
      record("3", "only-storage.png"),
      record("4", "x/y.png", "bare.png"),
  };
  struct Case {
    std::string path;
    std::string found;  // storageRelPath, or "" for none
  };
  const std::vector<Case> cases = {
      {"  photos\\cat.png\t", "KYV/image-store/files/aa/bb/1.png"},
      {"Photos/cat.png", ""},
      {"only-storage.png", "only-storage.png"},
      {"/only-storage.png", ""},
      {"KYV/image-store/files/aa/bb/1.png", "KYV/image-store/files/aa/bb/1.png"},
  };
  for (const Case& c : cases) {
    const auto* found = find_record_for_kb_image_path(records, c.path);
    EXPECT_EQ(found ? found->storageRelPath : "", c.found) << c.path;
  }
  ASSERT_TRUE(save_primary_catalog(app_, GlobalImageCatalog{records}));
  EXPECT_EQ(lookup_catalog_record_by_library_path(app_, "folder/bare.png")->storageRelPath, "x/y.png");
  EXPECT_EQ(lookup_catalog_record_by_library_path(app_, "nothing.png"), std::nullopt);

  EXPECT_EQ(public_image_store_rel_path("files/aa/b.png"), "KYV/image-store/files/aa/b.png");
  EXPECT_EQ(public_image_store_rel_path(" KYV\\downloads\\images\\a.png "), "KYV/downloads/images/a.png");
  EXPECT_EQ(public_image_store_rel_path("files"), "files");
  EXPECT_EQ(normalize_base_path_str("///"), "");
  EXPECT_EQ(normalize_base_path_str(" /a/b// "), "/a/b");
}

}  // namespace
}  // namespace kyv::image_assets_testing
