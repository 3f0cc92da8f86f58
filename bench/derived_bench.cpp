// Reusing a fresh derived file against its floor (one status read, 128 KiB
// read and hashed), and Markdown normalisation against the input size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/hash.h"
#include "derived_md/derived_md.h"
#include "markdown_normalize/markdown_normalize.h"

namespace {

namespace fs = std::filesystem;

struct Library {
  fs::path root;
  Library() {
    root = fs::temp_directory_path() / ("kyv-derived-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // A 200 MB CSV: sparse apart from its first and last lines.
    std::ofstream(root / "big.csv") << "a,b\n1,2\n";
    fs::resize_file(root / "big.csv", 200ull << 20);
    std::ofstream(root / "big.csv", std::ios::in | std::ios::out) << "a,b\n1,2\n";
    std::string md = "x";
    auto meta = kyv::derived_md::source_meta(root / "big.csv").value();
    kyv::derived_md::DerivedSidecarMeta s;
    s.source_rel_path = "big.csv";
    s.source_mtime_ms = meta.mtime_ms;
    s.source_size = meta.size;
    s.source_hash_short = meta.hash_short;
    s.converter_kind = "officetext";
    s.converter_version = "Csv";
    fs::create_directories(root / "KYV/derived");
    std::ofstream(root / "KYV/derived/big.csv.md") << md;
    std::ofstream(root / "KYV/derived/big.csv.md.meta.json") << kyv::derived_md::sidecar_text(s);
  }
  ~Library() { fs::remove_all(root); }
};

void BM_ReuseFreshDerived(benchmark::State& state) {
  Library lib;
  for (auto _ : state) benchmark::DoNotOptimize(kyv::derived_md::ensure_derived(lib.root, "big.csv"));
}

void BM_StatusReadAndHash128KiB(benchmark::State& state) {
  Library lib;
  fs::path p = lib.root / "big.csv";
  for (auto _ : state) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    int fd = ::open(p.c_str(), O_RDONLY);
    std::string buf(131072, '\0');
    benchmark::DoNotOptimize(::pread(fd, buf.data(), 65536, 0));
    benchmark::DoNotOptimize(::pread(fd, buf.data() + 65536, 65536, st.st_size - 65536));
    ::close(fd);
    benchmark::DoNotOptimize(kyv::hash::md5_hex(buf));
  }
}

std::string markdown_of(std::size_t bytes) {
  std::string block = "#Heading\n\n-**item** one\n•bullet\n| a | &nbsp; |\n> q\n\n> r\n\n\n\ntext 1.5 公斤\n";
  std::string out;
  while (out.size() < bytes) out += block;
  return out;
}

void BM_NormalizeMarkdown(benchmark::State& state) {
  std::string text = markdown_of(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyv::markdown_normalize::normalize_markdown_for_disk(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_ReuseFreshDerived)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusReadAndHash128KiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NormalizeMarkdown)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);
