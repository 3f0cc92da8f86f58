// The shared entity card list on 10,000 cards of about 2 KB each: a listing
// that finds its fingerprint unchanged (the cache hit), a listing after the
// cache was emptied (the rebuild that reads every card), and, as the floor a
// cache hit is measured against, a bare walk of the folder with one metadata
// call per file. The cache hit should cost at most 1.3 times the bare walk.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "memory_records/entity_store.h"
#include "temp_app.h"

namespace {

namespace fs = std::filesystem;
using kyv::memory::EntityCard;

constexpr int kCards = 10'000;

kyv::bench::TempApp& world() {
  static kyv::bench::TempApp* app = [] {
    auto* made = new kyv::bench::TempApp("entity-store-bench");
    auto dir = kyv::memory::entity_dir(made->app);
    if (!dir) {
      std::fprintf(stderr, "entity_dir: %s\n", dir.error().c_str());
      std::abort();
    }
    for (int i = 0; i < kCards; ++i) {
      EntityCard card;
      card.entity_id = fmt::format("entity-card-{}", i);
      card.name = fmt::format("实体 {}", i);
      card.aliases = {fmt::format("alias-{}", i), fmt::format("别名{}", i)};
      card.type = i % 3 == 0 ? "person" : "concept";
      card.status = "draft";
      card.origin = "user_created";
      card.canonical_summary = std::string(600, 'x') + "摘要文本，描述这个实体的来历与用途。" + std::string(600, 'y');
      card.candidates.push_back({1, std::string(300, 'c'), {"lib:doc.md"}, "1700000000000", "pending", {}});
      card.created_at = "1700000000000";
      card.updated_at = fmt::format("{}", 1700000000000 + i);
      std::ofstream(*dir / (card.entity_id + ".json")) << kyv::memory::entity_card_to_compact(card);
    }
    return made;
  }();
  return *app;
}

void BM_ListingCacheHit(benchmark::State& state) {
  auto& w = world();
  auto first = kyv::memory::list_entity_cards_shared(w.app);
  for (auto _ : state) {
    auto list = kyv::memory::list_entity_cards_shared(w.app);
    if (!list || list->get() != first->get() || (*list)->size() != kCards) state.SkipWithError("not the cached list");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListingCacheHit)->Unit(benchmark::kMillisecond);

void BM_ListingRebuild(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    kyv::memory::invalidate_entity_list_cache();
    auto list = kyv::memory::list_entity_cards_shared(w.app);
    if (!list || (*list)->size() != kCards) state.SkipWithError("rebuild lost cards");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListingRebuild)->Unit(benchmark::kMillisecond);

void BM_BareWalk(benchmark::State& state) {
  auto& w = world();
  const fs::path dir = *kyv::memory::entity_dir(w.app);
  for (auto _ : state) {
    std::size_t files = 0;
    DIR* handle = ::opendir(dir.c_str());
    while (const dirent* entry = ::readdir(handle)) {
      struct stat st {};
      if (::fstatat(::dirfd(handle), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) ++files;
    }
    ::closedir(handle);
    if (files != kCards) state.SkipWithError("walk missed files");
    benchmark::DoNotOptimize(files);
  }
}
BENCHMARK(BM_BareWalk)->Unit(benchmark::kMillisecond);

}  // namespace
