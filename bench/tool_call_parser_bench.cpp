// Text tool-call parsing over whole answers: prose without markers, answers
// with one "<tool_call>" block per KB, and (with bare objects switched on)
// answers full of "{"name"" openings that never close.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "tool_call_parser/tool_call_parser.h"

namespace {

using kyv::tool_call_parser::kBareJsonSwitch;
using kyv::tool_call_parser::parse_text_tool_calls;

std::string prose(std::size_t size) {
  static const std::string kSentence =
      "The quarterly report lists revenue by region; 第三季度的收入按地区列出，详见附表。 ";
  std::string text;
  text.reserve(size + kSentence.size());
  while (text.size() < size) text += kSentence;
  text.resize(size);
  return text;
}

std::string with_tool_calls(std::size_t size) {
  std::string text;
  text.reserve(size + 1024);
  int n = 0;
  while (text.size() < size) {
    const std::string block = "<tool_call>{\"name\": \"search\", \"arguments\": {\"q\": \"query " + std::to_string(n++) +
                              "\", \"limit\": 5}}</tool_call>";
    text += block;
    text += prose(1024 - block.size());
  }
  return text;
}

// Each opening is `opening` followed by prose; with {"name": "x each one
// leaves a string open, so walks read the next opening inside a string.
std::string unclosed_name_objects(std::size_t size, int openings, std::string_view opening) {
  std::string text = prose(size);
  const std::size_t step = size / openings;
  for (int i = 0; i < openings; ++i) text.replace(i * step, opening.size(), opening);
  return text;
}

void run(benchmark::State& state, const std::string& text) {
  for (auto _ : state) benchmark::DoNotOptimize(parse_text_tool_calls(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_Prose(benchmark::State& state) {
  unsetenv(kBareJsonSwitch);
  run(state, prose(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_Prose)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ToolCallPerKb(benchmark::State& state) {
  unsetenv(kBareJsonSwitch);
  run(state, with_tool_calls(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_ToolCallPerKb)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_UnclosedBareObjects(benchmark::State& state) {
  setenv(kBareJsonSwitch, "1", 1);
  run(state, unclosed_name_objects(1 << 20, 1000, "{\"name\": "));
  unsetenv(kBareJsonSwitch);
}
BENCHMARK(BM_UnclosedBareObjects)->Unit(benchmark::kMillisecond);

void BM_UnclosedBareObjectsOpeningStrings(benchmark::State& state) {
  setenv(kBareJsonSwitch, "1", 1);
  run(state, unclosed_name_objects(1 << 20, 1000, "{\"name\": \"x "));
  unsetenv(kBareJsonSwitch);
}
BENCHMARK(BM_UnclosedBareObjectsOpeningStrings)->Unit(benchmark::kMillisecond);

}  // namespace
