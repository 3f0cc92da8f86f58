// kyv_assetgen <front-end output folder> <output folder>
//
// Compiles the front end into the sources of the embedded asset table; run by
// the build (src/app_config/CMakeLists.txt).
#include <cstdio>
#include <thread>

#include "table_builder.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kyv_assetgen <front-end folder> <output folder>\n");
    return 2;
  }
  auto files = kyv::assetgen::read_folder(argv[1]);
  if (!files) {
    std::fprintf(stderr, "kyv_assetgen: %s\n", files.error().c_str());
    return 1;
  }
  const unsigned threads = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  auto table = kyv::assetgen::build_table(std::move(*files), threads);
  if (auto written = kyv::assetgen::write_sources(*table, argv[2]); !written) {
    std::fprintf(stderr, "kyv_assetgen: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
