// entity_search against entity_list on 10,000 cards with three aliases and a
// 1 KB summary each, the shared list warm: a query that matches nothing
// tests every card's texts. The search should cost at most 3 times the list.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "memory_entity/entity_ops.h"
#include "memory_records/entity_store.h"
#include "temp_app.h"

namespace {

constexpr int kCards = 10'000;

kyv::bench::TempApp& world() {
  static kyv::bench::TempApp* app = [] {
    auto* made = new kyv::bench::TempApp("entity-search-bench");
    auto dir = kyv::memory::entity_dir(made->app);
    if (!dir) {
      std::fprintf(stderr, "entity_dir: %s\n", dir.error().c_str());
      std::abort();
    }
    for (int i = 0; i < kCards; ++i) {
      kyv::memory::EntityCard card;
      card.entity_id = fmt::format("entity-card-{}", i);
      card.name = fmt::format("实体 Name {}", i);
      card.aliases = {fmt::format("Alias-{}", i), fmt::format("别名{}", i), fmt::format("Other {}", i)};
      card.type = "concept";
      card.status = "draft";
      card.origin = "user_created";
      for (int k = 0; k < 20; ++k) card.canonical_summary += "Summary 文本 of the card. ";
      card.created_at = "1700000000000";
      card.updated_at = fmt::format("{}", 1700000000000 + i);
      std::ofstream(*dir / (card.entity_id + ".json")) << kyv::memory::entity_card_to_compact(card);
    }
    return made;
  }();
  return *app;
}

void BM_EntityList(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto items = kyv::memory::entity::entity_list(w.app, std::nullopt, std::nullopt);
    if (!items || items->size() != kCards) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_EntityList)->Unit(benchmark::kMillisecond);

void BM_EntitySearchNoMatch(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    auto items = kyv::memory::entity::entity_search(w.app, "  ZZZ-nothing ", std::nullopt);
    if (!items || !items->empty()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_EntitySearchNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace
