// Throughput of the server-sent-events parser on a typical chat stream.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/sse.h"

namespace {

// A chat-completions stream: many small JSON data events, CRLF or LF ended.
std::string make_stream(size_t events, const char* eol) {
  std::string s;
  for (size_t i = 0; i < events; ++i) {
    s += "data: {\"id\":\"chatcmpl-1\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
         "\"delta\":{\"content\":\"token ";
    s += std::to_string(i);
    s += "\"},\"finish_reason\":null}]}";
    s += eol;
    s += eol;
    if (i % 50 == 0) {
      s += ": keep-alive";
      s += eol;
    }
  }
  s += "data: [DONE]";
  s += eol;
  s += eol;
  return s;
}

void feed_in_pieces(benchmark::State& state, const char* eol) {
  const std::string stream = make_stream(2000, eol);
  const size_t piece = static_cast<size_t>(state.range(0));
  std::vector<kyv::sse::Event> events;
  for (auto _ : state) {
    kyv::sse::Parser parser;
    events.clear();
    for (size_t i = 0; i < stream.size(); i += piece)
      parser.feed(std::string_view(stream).substr(i, piece), events);
    benchmark::DoNotOptimize(events.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
  state.counters["events"] = static_cast<double>(events.size());
}

void BM_SseParseLf(benchmark::State& state) { feed_in_pieces(state, "\n"); }
void BM_SseParseCrlf(benchmark::State& state) { feed_in_pieces(state, "\r\n"); }

// Pieces as a network read delivers them: a few bytes, a line-ish, a buffer.
BENCHMARK(BM_SseParseLf)->Arg(7)->Arg(128)->Arg(16384);
BENCHMARK(BM_SseParseCrlf)->Arg(7)->Arg(128)->Arg(16384);

}  // namespace
