// HTML, RTF and CSV conversion against the size of the input; the HTML page
// also against libxml2's parse of it alone.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <string>

#include "doc_convert/doc_convert.h"

namespace {

std::string html_page(std::size_t bytes) {
  std::string out = "<html><body>";
  for (int i = 0; out.size() < bytes; ++i) {
    out += "<h2>Section</h2><p>Some <b>bold</b> text with a <a href=\"https://x.test/p\">link</a> and words.</p>"
           "<ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul>"
           "<table><tr><th>a</th><th>b</th></tr><tr><td>1</td><td>2</td></tr></table>";
  }
  return out + "</body></html>";
}

std::string rtf_document(std::size_t bytes) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f0 Arial;}}";
  while (out.size() < bytes) out += "Plain text with Caf\\'e9 and \\u20013? in a paragraph.\\par ";
  return out + "}";
}

std::string csv_document(std::size_t bytes) {
  std::string out = "name,value,comment\n";
  while (out.size() < bytes) out += "apple,42,\"quoted, with comma\"\n";
  return out;
}

void BM_HtmlConvert(benchmark::State& state) {
  std::string page = html_page(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyv::doc_convert::convert_bytes("page.html", page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_HtmlParseOnly(benchmark::State& state) {
  std::string page = html_page(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}

void BM_RtfConvert(benchmark::State& state) {
  std::string doc = rtf_document(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyv::doc_convert::convert_bytes("a.rtf", doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

void BM_CsvConvert(benchmark::State& state) {
  std::string doc = csv_document(static_cast<std::size_t>(state.range(0)) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(kyv::doc_convert::convert_bytes("a.csv", doc));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}

}  // namespace

BENCHMARK(BM_HtmlConvert)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlParseOnly)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RtfConvert)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvConvert)->Arg(10)->Arg(20)->Unit(benchmark::kMillisecond);
