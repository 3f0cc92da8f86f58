// A library sync over 1,000 unchanged pictures (each already catalogued with
// a verdict), against reading and hashing the same files alone.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "core/files.h"
#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "doc_store/deferred_images.h"
#include "image_assets/catalog.h"
#include "image_assets/ingest.h"
#include "platform/headless_shell.h"
#include "temp_app.h"

namespace {

namespace fs = std::filesystem;
using namespace kyv::image_assets;

constexpr int kPictures = 1000;

std::string picture(int n) {
  std::string out("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29);
  out += fmt::format("{:08}", n);
  out += std::string(20000, static_cast<char>('a' + n % 26));
  return out;
}

struct World : kyv::bench::TempApp {
  fs::path library;

  World() : TempApp("kyv-image-intake") {
    library = root / "library";
    fs::create_directories(library);
    GlobalImageCatalog catalog;
    for (int i = 0; i < kPictures; ++i) {
      const std::string rel = fmt::format("album/{:04}.png", i);
      const std::string bytes = picture(i);
      (void)kyv::files::write_file_atomic(library / rel, bytes);
      ImageAssetRecord r;
      r.contentMd5 = content_md5_hex(bytes);
      r.imageId = image_id_for_key("lib|" + r.contentMd5);
      r.storageRelPath = rel;
      r.libraryRelPath = rel;
      r.sourceKind = "library";
      r.mime = "image/png";
      r.libraryMtimeMs = file_mtime_ms(library / rel);
      r.analyzedAt = "2026-01-02T03:04:05Z";
      r.visualSummary = "示意图";
      catalog.images.push_back(std::move(r));
    }
    if (!save_primary_catalog(app, catalog)) std::abort();
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ReadAndHashOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto paths = kyv::doc_store::list_image_paths_for_base(world().library);
    for (const auto& rel : *paths) benchmark::DoNotOptimize(content_md5_hex(*kyv::files::read_file(world().library / rel)));
  }
}
BENCHMARK(BM_ReadAndHashOnly)->Unit(benchmark::kMillisecond);

void BM_SyncUnchangedLibrary(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(sync_library_image_files(world().app, world().library));
}
BENCHMARK(BM_SyncUnchangedLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
