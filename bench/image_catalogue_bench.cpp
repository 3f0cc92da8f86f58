// The image catalogue at 10,000 records: the shared JSON parser alone on the
// file, a load that reads and decodes it (the parsed catalogue dropped each
// time), the merged load over an unchanged file (kept by file identity,
// size and modification time), and 100 path resolutions that reach the
// catalogue.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/decode.h"
#include "core/files.h"
#include "core/json_parse.h"
#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "image_assets/catalog.h"
#include "image_assets/resolve.h"
#include "platform/headless_shell.h"
#include "temp_app.h"

namespace {

namespace fs = std::filesystem;
using namespace kyv::image_assets;

constexpr int kRecords = 10000;

struct World : kyv::bench::TempApp {
  std::string text;

  World() : TempApp("kyv-image-bench") {
    GlobalImageCatalog catalog;
    for (int i = 0; i < kRecords; ++i) {
      ImageAssetRecord r;
      r.contentMd5 = fmt::format("{:032x}", i);
      r.imageId = fmt::format("img-{:016x}", i);
      r.storageRelPath = fmt::format("KYV/image-store/files/{}/{}.png", i % 97, r.contentMd5);
      r.libraryRelPath = fmt::format("相册/第{}张.png", i);
      r.sourceKind = "library";
      r.mime = "image/png";
      r.visualSummary = "一张示意图，说明了系统的组成部分与数据流向。";
      r.tags = {"示意图", "架构"};
      r.createdAt = r.updatedAt = "2026-01-02T03:04:05Z";
      catalog.images.push_back(std::move(r));
    }
    auto saved = save_primary_catalog(app, catalog);
    if (!saved) std::abort();
    text = *kyv::files::read_file(root / "appdata/system-library/KYV/image-store/catalog.json");
  }
};

World& world() {
  static World w;
  return w;
}

void BM_SharedJsonParser(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kyv::parse_json(world().text));
}
BENCHMARK(BM_SharedJsonParser)->Unit(benchmark::kMillisecond);

void BM_CatalogueReadAndDecode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kyv::decode::decode_text<GlobalImageCatalog>(world().text));
}
BENCHMARK(BM_CatalogueReadAndDecode)->Unit(benchmark::kMillisecond);

void BM_MergedLoadUnchangedFile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_merged_catalog(world().app));
}
BENCHMARK(BM_MergedLoadUnchangedFile)->Unit(benchmark::kMillisecond);

void BM_HundredResolutionsThroughTheCatalogue(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < 100; ++i)
      benchmark::DoNotOptimize(resolve_library_image_absolute_path_once(world().app, fmt::format("相册/第{}张.png", i * 97)));
}
BENCHMARK(BM_HundredResolutionsThroughTheCatalogue)->Unit(benchmark::kMillisecond);

}  // namespace
