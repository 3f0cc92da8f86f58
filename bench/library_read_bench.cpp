// Paged library reading on a 2,000,000-character Markdown file with 2,000
// headings, against the floor of reading that file and counting its
// characters; and the peak memory growth of reading the last page of a
// 100 MB text file.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "temp_app.h"
#include "core/utf8.h"
#include "doc_store/startup.h"
#include "library_fs/reading.h"

namespace kyv::bench {
namespace {

namespace fs = std::filesystem;

struct World {
  TempApp app{"kyv-library-read"};
  fs::path library = app.root / "library";
  std::string big = "big.md";
  std::string huge = "huge.txt";

  World() {
    (void)doc_store::init_app_data(app.app);
    fs::create_directories(library);
    auto state = doc_store::app_state(app.app);
    {
      std::lock_guard lock(state->library_path_mu);
      state->library_path = library;
    }
    std::string text;
    text.reserve(5000000);
    const std::string filler(985, 'x');
    for (int i = 0; i < 2000; ++i) text += fmt::format("## 节 {:04}\n{}\n", i, filler);
    text.append(2000000 - utf8::char_count(text), 'y');  // 2,000,000 characters in all
    std::ofstream(library / big, std::ios::binary) << text;
    std::ofstream out(library / huge, std::ios::binary);
    const std::string line = "一行中文文本与 ASCII mixed content for the large file.\n";
    for (std::size_t written = 0; written < (100u << 20); written += line.size()) out << line;
  }
};

World& world() {
  static World w;
  return w;
}

void BM_ReadFileAndCountCharacters(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    std::ifstream in(w.library / w.big, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    benchmark::DoNotOptimize(utf8::char_count(buffer.str()));
  }
}
BENCHMARK(BM_ReadFileAndCountCharacters)->Unit(benchmark::kMillisecond);

void BM_ReadLastPage(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(agent::library_fs::agent_fs_read(w.app.app, w.big, 1995000, std::nullopt));
}
BENCHMARK(BM_ReadLastPage)->Unit(benchmark::kMillisecond);

void BM_ReadOutline(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(agent::library_fs::agent_fs_read_outline(w.app.app, w.big, std::nullopt));
}
BENCHMARK(BM_ReadOutline)->Unit(benchmark::kMillisecond);

void BM_ReadSectionNearTheEnd(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        agent::library_fs::agent_fs_read_section(w.app.app, w.big, "节 1990", std::nullopt, std::nullopt));
}
BENCHMARK(BM_ReadSectionNearTheEnd)->Unit(benchmark::kMillisecond);

// Peak resident memory ("VmHWM") in KiB, after resetting it.
long peak_kib(bool reset) {
  if (reset) std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

void BM_LastPageOf100MbText(benchmark::State& state) {
  auto& w = world();
  long growth = 0;
  for (auto _ : state) {
    const long before = peak_kib(true);
    auto page = agent::library_fs::agent_fs_read(w.app.app, w.huge, 100000000, std::nullopt);
    benchmark::DoNotOptimize(page);
    growth = std::max(growth, peak_kib(false) - before);
  }
  state.counters["peak_growth_KiB"] = static_cast<double>(growth);
}
BENCHMARK(BM_LastPageOf100MbText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kyv::bench
