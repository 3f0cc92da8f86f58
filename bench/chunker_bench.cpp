// The Markdown chunker over mixed Chinese and ASCII Markdown with long lines
// and fenced code: 2 MB and 20 MB, to show the cost grows linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "md_embed_chunk/md_embed_chunk.h"

namespace {

std::string mixed_markdown(size_t bytes) {
  const std::string paragraph =
      "## 检索与索引\n\nRelease notes 2.3: 修复了检索结果排序的问题, and faster indexing. 支持 Markdown 表格。"
      "The chunker keeps paragraphs together when they fit.\n\n";
  std::string long_line;
  while (long_line.size() < 3000) long_line += "一段很长的没有换行的文字，包含中文标点；and some English words too. ";
  const std::string fence = "```cpp\nint main() {\n  return 0;\n}\n```\n\n";
  std::string out;
  for (size_t i = 0; out.size() < bytes; ++i) {
    out += "第 " + std::to_string(i) + " 节 " + paragraph;
    if (i % 5 == 0) out += long_line + "\n\n";
    if (i % 7 == 0) out += fence;
  }
  return out;
}

void BM_ChunkMarkdownWithOffsets(benchmark::State& state) {
  const std::string text = mixed_markdown(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyv::md_embed_chunk::chunk_markdown_with_offsets(text, 500, 50));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ChunkMarkdownWithOffsets)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_ChunkMarkdownForEmbed(benchmark::State& state) {
  const std::string text = mixed_markdown(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyv::md_embed_chunk::chunk_markdown_for_embed(text, 500, 50));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ChunkMarkdownForEmbed)->Arg(2)->Arg(20)->Unit(benchmark::kMillisecond);
}  // namespace
