// Office packages against the cost of inflating their members alone: a
// generated 20 MB Word document and a 200,000-cell workbook (whose sheet is
// streamed: peak memory is reported beside its largest inflated member).
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <sys/resource.h>

#include <string>

#include "core/zip_reader.h"
#include "doc_convert/doc_convert.h"
#include "support/documents/document_fixtures.h"

namespace {

std::string big_docx() {
  std::string body;
  for (int i = 0; body.size() < (20u << 20); ++i)
    body += "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Paragraph " + std::to_string(i) +
            " with some words in it</w:t></w:r><w:r><w:t xml:space=\"preserve\"> and more text.</w:t></w:r></w:p>";
  std::string doc = "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body>" + body + "</w:body></w:document>";
  return kyv::test::zip_file({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", doc}});
}

std::string big_xlsx() {
  std::string rows;
  for (int r = 1; r <= 20000; ++r) {
    rows += "<row r=\"" + std::to_string(r) + "\">";
    for (int c = 0; c < 10; ++c)
      rows += "<c r=\"" + std::string(1, static_cast<char>('A' + c)) + std::to_string(r) + "\"><v>" + std::to_string(r * c) + "</v></c>";
    rows += "</row>";
  }
  std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  return kyv::test::zip_file(
      {{"[Content_Types].xml", "<Types/>"},
       {"xl/workbook.xml", "<workbook xmlns:r=\"" + rel_ns + "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"r1\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>" + rows + "</sheetData></worksheet>"}});
}

void inflate_all(const std::string& archive) {
  auto zip = kyv::zip::Reader::open(archive).value();
  for (const auto& name : zip.names()) benchmark::DoNotOptimize(zip.read(name));
}

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_XlsxConvert(benchmark::State& state) {
  std::string book = big_xlsx();
  long before = max_rss_kib();
  for (auto _ : state) benchmark::DoNotOptimize(kyv::doc_convert::convert_bytes("b.xlsx", book));
  auto zip = kyv::zip::Reader::open(book).value();
  state.counters["largest_member_MiB"] = static_cast<double>(zip.read("xl/worksheets/sheet1.xml")->size()) / (1 << 20);
  state.counters["peak_growth_MiB"] = static_cast<double>(max_rss_kib() - before) / 1024;
}

void BM_XlsxInflateOnly(benchmark::State& state) {
  std::string book = big_xlsx();
  for (auto _ : state) inflate_all(book);
}

void BM_DocxConvert(benchmark::State& state) {
  std::string doc = big_docx();
  for (auto _ : state) benchmark::DoNotOptimize(kyv::doc_convert::convert_bytes("d.docx", doc));
}

void BM_DocxInflateOnly(benchmark::State& state) {
  std::string doc = big_docx();
  for (auto _ : state) inflate_all(doc);
}

// The floor below which no tree reader can go: libxml2's parse of the part.
void BM_DocxXmlParseOnly(benchmark::State& state) {
  std::string doc = big_docx();
  auto zip = kyv::zip::Reader::open(doc).value();
  std::string xml = zip.read("word/document.xml").value();
  for (auto _ : state) xmlFreeDoc(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET));
}

}  // namespace

// The workbook first, so its peak is measured before the document's.
BENCHMARK(BM_XlsxConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XlsxInflateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxConvert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxInflateOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocxXmlParseOnly)->Unit(benchmark::kMillisecond);
