# Helpers shared by every module, test suite and benchmark.

set(KYV_PCH_HEADERS
  <algorithm> <cstdint> <functional> <map> <memory> <optional> <string>
  <string_view> <unordered_map> <utility> <vector> <expected>
  <nlohmann/json.hpp> <fmt/core.h> <fmt/format.h>)

function(kyv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
endfunction()

# One precompiled header for every module and one for every test program: a
# header per target would cost ~130 MB of disk and its own compile each.
add_library(kyv_pch_modules STATIC "${CMAKE_CURRENT_LIST_DIR}/pch_stub.cpp")
# The same compile flags as the core library (which every module links), or
# the compiler would refuse the header and parse it again per file.
set(KYV_PCH_FLAG_DEPS nlohmann_json::nlohmann_json fmt::fmt Threads::Threads Boost::headers
    PkgConfig::UTF8PROC PkgConfig::BROTLI PkgConfig::RE2)
target_link_libraries(kyv_pch_modules PUBLIC ${KYV_PCH_FLAG_DEPS})
target_precompile_headers(kyv_pch_modules PRIVATE ${KYV_PCH_HEADERS})
kyv_warnings(kyv_pch_modules)
add_library(kyv_pch_tests STATIC "${CMAKE_CURRENT_LIST_DIR}/pch_stub.cpp")
target_link_libraries(kyv_pch_tests PUBLIC ${KYV_PCH_FLAG_DEPS} GTest::gtest GTest::gmock)
target_precompile_headers(kyv_pch_tests PRIVATE ${KYV_PCH_HEADERS} <gtest/gtest.h>)
kyv_warnings(kyv_pch_tests)

# kyv_module(<name> [DEPS lib...] [SOURCES extra...])
# One static library kyv_<name> from every .cpp in the calling folder.
# Headers are included as "<folder>/<file>.h" relative to src/ or libs/.
function(kyv_module name)
  cmake_parse_arguments(M "" "" "DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs AND NOT M_SOURCES)
    # A module with headers only so far.
    add_library(kyv_${name} INTERFACE)
    get_filename_component(parent "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
    target_include_directories(kyv_${name} INTERFACE "${parent}")
    target_link_libraries(kyv_${name} INTERFACE ${M_DEPS})
    return()
  endif()
  add_library(kyv_${name} STATIC ${srcs} ${M_SOURCES})
  get_filename_component(parent "${CMAKE_CURRENT_SOURCE_DIR}" DIRECTORY)
  target_include_directories(kyv_${name} PUBLIC "${parent}" "${CMAKE_CURRENT_BINARY_DIR}/..")
  target_link_libraries(kyv_${name} PUBLIC ${M_DEPS})
  target_precompile_headers(kyv_${name} REUSE_FROM kyv_pch_modules)
  kyv_warnings(kyv_${name})
endfunction()

# kyv_test(<name> [DEPS lib...])
# One GoogleTest executable test_<name> from every .cpp in the calling folder.
function(kyv_test name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} kyv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(test_${name} REUSE_FROM kyv_pch_tests)
  kyv_warnings(test_${name})
  # Listing the tests starts the program, which a sanitized build slows down.
  set(discovery_timeout 60)
  if(KYV_SANITIZE)
    set(discovery_timeout 600)
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT ${discovery_timeout}
    PROPERTIES ENVIRONMENT "KYV_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# kyv_bench(<name> [DEPS lib...])
function(kyv_bench name)
  cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${name}*.cpp")
  add_executable(bench_${name} ${srcs})
  target_link_libraries(bench_${name} PRIVATE ${B_DEPS} benchmark::benchmark benchmark::benchmark_main)
  kyv_warnings(bench_${name})
  set_property(GLOBAL APPEND PROPERTY KYV_BENCHES bench_${name})
endfunction()
