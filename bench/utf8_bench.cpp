// Character counting and cutting over 1 MB of mixed ASCII and CJK text.
#include <benchmark/benchmark.h>

#include <string>

#include "core/utf8.h"

namespace {

const std::string& mixed_text() {
  static const std::string text = [] {
    // A line of prose as a chat message or a document paragraph holds it.
    const std::string line = "Release notes 2.3: 修复了检索结果排序的问题, and faster indexing. 支持 Markdown 表格。\n";
    std::string out;
    while (out.size() < (1u << 20)) out += line;
    return out;
  }();
  return text;
}

void BM_CharCount(benchmark::State& state) {
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(kyv::utf8::char_count(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_CharCount);

void BM_TruncateChars(benchmark::State& state) {
  const std::string& text = mixed_text();
  const std::size_t keep = kyv::utf8::char_count(text) / 2;
  for (auto _ : state) benchmark::DoNotOptimize(kyv::utf8::truncate_chars(text, keep));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size() / 2));
}
BENCHMARK(BM_TruncateChars);

void BM_IsValid(benchmark::State& state) {
  const std::string& text = mixed_text();
  for (auto _ : state) benchmark::DoNotOptimize(kyv::utf8::is_valid(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_IsValid);

}  // namespace
