// The per-turn seed check of the prompt skills: the real check (copies a seed
// only when the published bytes differ) against a variant that copies every
// seed each time. Both start from an up-to-date skills folder.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/managed_state.h"
#include "platform/headless_shell.h"
#include "skills/file_ops.h"
#include "skills/skills.h"

namespace {

namespace fs = std::filesystem;
using namespace kyv;

struct Store {
  Store() : dir(fs::temp_directory_path() / ("kyv-skills-bench-" + std::to_string(::getpid()))), shell(dir) {
    fs::remove_all(dir);
    (void)skills::seed_if_missing(app());
  }
  ~Store() { fs::remove_all(dir); }
  doc_store::AppHandle app() { return {&shell, &states}; }

  fs::path dir;
  platform::HeadlessShell shell;
  ManagedStates states;
};

void BM_SeedCheckUpToDate(benchmark::State& state) {
  Store store;
  for (auto _ : state) benchmark::DoNotOptimize(skills::seed_if_missing(store.app()));
}
BENCHMARK(BM_SeedCheckUpToDate);

void BM_SeedCheckAlwaysCopy(benchmark::State& state) {
  Store store;
  auto app = store.app();
  for (auto _ : state) {
    (void)skills::ensure_skills_dirs(app);
    auto manifest = skills::load_manifest(app);
    auto published = skills::published_dir(app);
    for (const auto& e : *manifest) {
      auto seed = skills::builtin_seed_path(e.file_path);
      if (!e.builtin || !seed || !fs::exists(*seed)) continue;
      auto bytes = skills::read_bytes(*seed);
      benchmark::DoNotOptimize(skills::write_bytes(*published / e.file_path, *bytes));
    }
  }
}
BENCHMARK(BM_SeedCheckAlwaysCopy);

}  // namespace
