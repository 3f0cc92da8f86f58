// Ten page images through the in-process recognition engine on a fresh
// thread: the first page pays the engine's initialisation, the others not.
// Also the render-and-encode time per page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "derived_md/pdf_engine.h"
#include "platform_ocr/platform_ocr.h"
#include "support/documents/document_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_TenPagesInProcess(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / "kyv-pdf-ocr-bench";
  fs::create_directories(dir);
  std::vector<std::string> texts;
  for (int i = 0; i < 10; ++i) texts.push_back("PAGE " + std::to_string(i) + " KYV");
  std::ofstream(dir / "scan.pdf", std::ios::binary) << kyv::test::pdf_with_text_images(texts);
  auto engine = kyv::derived_md::pdfium_singleton().value();
  auto doc = engine->open(dir / "scan.pdf").value();
  double render_ms = 0;
  std::vector<fs::path> pngs;
  for (int i = 0; i < 10; ++i) {
    auto t = Clock::now();
    auto bmp = doc->render(i, kyv::derived_md::kOcrTargetWidth).value();
    fs::path png = dir / ("p" + std::to_string(i) + ".png");
    stbi_write_png(png.c_str(), bmp.width, bmp.height, 3, bmp.rgb.data(), bmp.width * 3);
    render_ms += ms_since(t);
    pngs.push_back(png);
  }
  for (auto _ : state) {
    double first = 0, later = 0;
    std::thread worker([&] {
      for (std::size_t i = 0; i < pngs.size(); ++i) {
        auto t = Clock::now();
        benchmark::DoNotOptimize(kyv::platform_ocr::macos::ocr_png(pngs[i], "eng", std::nullopt));
        (i == 0 ? first : later) += ms_since(t);
      }
    });
    worker.join();
    state.counters["first_page_ms"] = first;
    state.counters["later_page_avg_ms"] = later / 9;
    state.counters["later_over_first"] = later / 9 / first;
  }
  state.counters["render_encode_ms_per_page"] = render_ms / 10;
  fs::remove_all(dir);
}

}  // namespace

BENCHMARK(BM_TenPagesInProcess)->Iterations(1)->Unit(benchmark::kMillisecond);
