// Hostile sheets and CSV against the output cap: each case's peak memory
// (measured in a child process, so one case's high-water mark never hides
// the next) beside the bound 2 x 64 MiB + the largest inflated member, and
// the time of a conversion, which must follow the output it writes.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/zip_reader.h"
#include "doc_convert/doc_convert.h"
#include "support/documents/document_fixtures.h"

namespace {

struct Sample {
  const char* name;
  std::string file;
  std::string bytes;
};

std::string refless_rows(int rows) {
  std::string row = "<row>";
  for (int c = 0; c < 20000; ++c) row += "<c><v>1</v></c>";
  row += "</row>";
  std::string out;
  for (int r = 0; r < rows; ++r) out += row;
  return out;
}

const std::vector<Sample>& samples() {
  static const std::vector<Sample> all = [] {
    std::vector<Sample> v;
    v.push_back({"csv_120MB_of_commas", "commas.csv", std::string(120u << 20, ',')});
    std::string lines;
    for (int i = 0; i < 4000000; ++i) lines += ",\n\n";
    v.push_back({"csv_4M_rows_of_empty_fields", "rows.csv", std::move(lines)});
    v.push_back({"xlsx_refless_cells", "refless.xlsx", kyv::test::xlsx_with_sheet(refless_rows(400))});
    v.push_back({"xlsx_cell_at_CV60000", "far.xlsx",
                 kyv::test::xlsx_with_sheet(R"(<row r="60000"><c r="CV60000"><v>x</v></c></row>)")});
    v.push_back({"xlsx_cell_at_XFD1048576", "last.xlsx",
                 kyv::test::xlsx_with_sheet(R"(<row r="1048576"><c r="XFD1048576"><v>x</v></c></row>)")});
    v.push_back({"xlsb_cell_in_the_last_place", "last.xlsb",
                 kyv::test::xlsb_with_sheet(kyv::test::xlsb_cell(1048575, 16383, "x"))});
    return v;
  }();
  return all;
}

// The largest member a package inflates to (the file itself for CSV).
double largest_member_mib(const Sample& s) {
  auto zip = kyv::zip::Reader::open(s.bytes);
  if (!zip) return static_cast<double>(s.bytes.size()) / (1 << 20);
  std::size_t largest = 0;
  for (const auto& name : zip->names())
    if (auto member = zip->read(name)) largest = std::max(largest, member->size());
  return static_cast<double>(largest) / (1 << 20);
}

long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Peak growth of a child that converts the sample once.
double peak_growth_mib(const Sample& s) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    long before = max_rss_kib();
    benchmark::DoNotOptimize(kyv::doc_convert::convert_bytes(s.file, s.bytes));
    long growth = max_rss_kib() - before;
    (void)!::write(fds[1], &growth, sizeof growth);
    ::_exit(0);
  }
  ::close(fds[1]);
  long growth = -1;
  (void)!::read(fds[0], &growth, sizeof growth);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return static_cast<double>(growth) / 1024;
}

void BM_HostileSheet(benchmark::State& state) {
  const Sample& s = samples().at(static_cast<std::size_t>(state.range(0)));
  state.SetLabel(s.name);
  // Measured first, before this process has converted anything.
  const double peak = peak_growth_mib(s);
  std::size_t out = 0;
  bool refused = false;
  for (auto _ : state) {
    auto r = kyv::doc_convert::convert_bytes(s.file, s.bytes);
    refused = !r;
    out = r ? r->markdown.size() : 0;
    benchmark::DoNotOptimize(r);
  }
  const double member = largest_member_mib(s);
  state.counters["output_MiB"] = static_cast<double>(out) / (1 << 20);
  state.counters["refused_at_cap"] = refused ? 1 : 0;
  state.counters["largest_member_MiB"] = member;
  state.counters["peak_growth_MiB"] = peak;
  state.counters["bound_MiB"] = 2 * 64 + member;
}

}  // namespace

BENCHMARK(BM_HostileSheet)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);
