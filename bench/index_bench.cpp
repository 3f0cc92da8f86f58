// Re-indexing a 1 MB Markdown file: unchanged (extraction, hash and skip
// check only) and with its last paragraph changed (only the tail chunks are
// embedded), against the extraction alone. Embeddings come from an in-process
// stub behind the built-in route, so no network is involved.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "ai_config/document.h"
#include "ai_config/embeddings.h"
#include "ai_config/store.h"
#include "core/managed_state.h"
#include "doc_store/app_db.h"
#include "doc_store/library_sources.h"
#include "doc_store/settings.h"
#include "doc_store/startup.h"
#include "platform/headless_shell.h"
#include "vector_store/file_indexer.h"

namespace {

namespace fs = std::filesystem;
using kyv::doc_store::AppHandle;

class StubModel final : public kyv::ai_config::BuiltinEmbeddingModel {
 public:
  kyv::ai_config::EmbeddingBuiltinStatus sync_status_from_disk(const AppHandle&) override { return {"ready", {}}; }
  kyv::Result<fs::path> embedding_root_dir(const AppHandle&) override { return fs::temp_directory_path(); }
  kyv::Result<std::vector<kyv::ai_config::Vector>> infer_batch(const fs::path&,
                                                               const std::vector<std::string>& texts) override {
    return std::vector<kyv::ai_config::Vector>(texts.size(), kyv::ai_config::Vector(1024, 0.5f));
  }
};

void check(const kyv::Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().c_str());
    std::abort();
  }
}

std::string document(const std::string& last) {
  std::string out;
  for (int i = 0; out.size() < (1u << 20); ++i)
    out += fmt::format("## 第 {} 节\n\n这一段介绍检索与索引的细节，paragraph {} explains chunking and overlap. {}\n\n", i, i,
                       std::string(300, 'a' + i % 26));
  return out + last + "\n";
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

struct Env {
  fs::path root = fs::temp_directory_path() / fmt::format("kyv-index-bench-{}", ::getpid());
  kyv::platform::HeadlessShell shell{root / "shell"};
  kyv::ManagedStates states;
  AppHandle app;
  fs::path folder = root / "lib";

  Env() {
    fs::create_directories(folder);
    ::setenv("KYVEDITOR_APP_DATA_DIR", (root / "data").c_str(), 1);
    (void)states.manage<kyv::doc_store::AppState>(std::make_shared<kyv::doc_store::AppState>());
    app = AppHandle{&shell, &states};
    check(kyv::doc_store::init_app_data(app), "init");
    kyv::ai_config::AiDefaults config;
    // Chat is never called (no card generator is installed), but the
    // configuration needs a connection for it.
    config.endpoints.push_back(
        kyv::ai_config::AiEndpoint{"main", "Main", "openai_compatible", "http://127.0.0.1:9/v1", "k", true});
    config.routing.chat = kyv::ai_config::AiRouteConfig{"main", "chat", std::nullopt, std::nullopt};
    config.routing.vision = config.routing.chat;
    config.routing.embedding = kyv::ai_config::AiRouteConfig{"builtin-local", "stub", std::nullopt, std::nullopt};
    check(kyv::doc_store::config_set(app, kyv::ai_config::kAiConfigKey, kyv::ai_config::ai_config_to_text(config)),
          "config");
    kyv::ai_config::set_builtin_embedding_model(std::make_shared<StubModel>());
    kyv::vector_store::install_index_writer();
  }
  ~Env() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Env& env() {
  static Env e;
  return e;
}

void BM_ExtractionAlone(benchmark::State& state) {
  auto& e = env();
  write(e.folder / "doc.md", document("the end."));
  for (auto _ : state)
    benchmark::DoNotOptimize(kyv::vector_store::extract_text_for_rag_index_sync(e.folder, "doc.md", e.folder / "doc.md"));
}
BENCHMARK(BM_ExtractionAlone)->Unit(benchmark::kMillisecond);

void BM_ReindexUnchanged(benchmark::State& state) {
  auto& e = env();
  write(e.folder / "doc.md", document("the end."));
  check(kyv::vector_store::index_library_file(e.app, e.folder, "doc.md", "lib"), "first");
  for (auto _ : state) check(kyv::vector_store::index_library_file(e.app, e.folder, "doc.md", "lib"), "unchanged");
}
BENCHMARK(BM_ReindexUnchanged)->Unit(benchmark::kMillisecond);

void BM_ReindexLastParagraphChanged(benchmark::State& state) {
  auto& e = env();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    write(e.folder / "doc.md", document(fmt::format("the end, version {}.", ++n)));
    state.ResumeTiming();
    check(kyv::vector_store::index_library_file(e.app, e.folder, "doc.md", "lib"), "changed");
  }
}
BENCHMARK(BM_ReindexLastParagraphChanged)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// The fixed costs inside an unchanged re-index, apart from extraction.
void BM_LabelLookup(benchmark::State& state) {
  auto& e = env();
  for (auto _ : state)
    benchmark::DoNotOptimize(kyv::library_sources::resolve_library_source_label(e.app, "lib", e.folder.string()));
}
BENCHMARK(BM_LabelLookup)->Unit(benchmark::kMicrosecond);

void BM_FingerprintOneMegabyte(benchmark::State& state) {
  const std::string text = document("the end.");
  for (auto _ : state) benchmark::DoNotOptimize(kyv::vector_store::index::content_fingerprint(text));
}
BENCHMARK(BM_FingerprintOneMegabyte)->Unit(benchmark::kMicrosecond);
}  // namespace
