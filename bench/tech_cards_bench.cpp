// Listing technical cards: `list_tech_cards` over 1,000 published cards of
// about 4 KB each, against the floor of reading those files and parsing their
// front matter once (the work the listing cannot avoid). Target: the listing
// takes at most twice the floor.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/files.h"
#include "tc/tc.h"
#include "temp_app.h"

namespace {

namespace fs = std::filesystem;
using namespace kyv;

constexpr int kCards = 1000;

struct Cards {
  Cards() : temp("kyv-tech-cards-bench") {
    (void)tc::ensure_tech_cards_dirs(temp.app);
    const fs::path published = temp.shell->app_local_data_dir() / "tech_cards" / "published";
    std::string body;
    while (body.size() < 3600) body += "1. 打开后台页面，点击导出按钮，等待下载完成后核对条数。\n";
    for (int i = 0; i < kCards; ++i) {
      tc::TechCardFrontmatter fm;
      fm.title = fmt::format("卡片 {}", i);
      fm.site = "后台管理";
      fm.task = "导出订单";
      fm.triggers = {"导出", "订单", "后台"};
      fm.tools = {"Ws", "Wo", "Wb"};
      fm.confidence = 0.6f;
      fm.state = tc::TechCardState::Active;
      const std::string id = fmt::format("card-{:04}", i);
      auto text = tc::render_card_content(id, fm, body);
      (void)files::write_file_atomic(published / (id + ".md"), *text);
      paths.push_back(published / (id + ".md"));
    }
  }
  bench::TempApp temp;
  std::vector<fs::path> paths;
};

Cards& cards() {
  static Cards c;
  return c;
}

void BM_ListTechCards(benchmark::State& state) {
  auto& c = cards();
  for (auto _ : state) {
    auto rows = tc::list_tech_cards(c.temp.app);
    if (!rows || rows->size() != kCards + 1) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_ListTechCards)->Unit(benchmark::kMillisecond);

void BM_ReadAndParseOnce(benchmark::State& state) {
  auto& c = cards();
  for (auto _ : state) {
    for (const auto& path : c.paths) {
      auto text = files::read_file(path);
      auto parsed = tc::parse_frontmatter(*text, path.stem().string());
      benchmark::DoNotOptimize(parsed);
    }
  }
}
BENCHMARK(BM_ReadAndParseOnce)->Unit(benchmark::kMillisecond);

}  // namespace
