// Tool lists are built for every turn, plan step and role preview: each
// selection should stay well under a millisecond, and the plan-step list
// within a small factor of the full listing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools_config/tools_config.h"

namespace {

using namespace kyv::tools_config;

void BM_GetToolsConfig(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(get_tools_config());
}
BENCHMARK(BM_GetToolsConfig)->Unit(benchmark::kMicrosecond);

void BM_GetRuntimeTools(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(get_runtime_tools(true, true));
}
BENCHMARK(BM_GetRuntimeTools)->Unit(benchmark::kMicrosecond);

void BM_GetRagToolsBySelectableIds(benchmark::State& state) {
  const std::vector<std::string> ids(RAG_SELECTABLE_TOOL_IDS.begin(), RAG_SELECTABLE_TOOL_IDS.end());
  for (auto _ : state) benchmark::DoNotOptimize(get_rag_tools_by_ids(ids));
}
BENCHMARK(BM_GetRagToolsBySelectableIds)->Unit(benchmark::kMicrosecond);

void BM_GetPlanStepToolsList(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(get_plan_step_tools_list());
}
BENCHMARK(BM_GetPlanStepToolsList)->Unit(benchmark::kMicrosecond);

// Includes copying the 58 definitions in, as a caller hands over its list.
void BM_CompressToolSchemas(benchmark::State& state) {
  unsetenv("KYV_TOOL_SCHEMA_COMPRESS");
  const ToolDefinitions tools = get_runtime_tools(true, true);
  for (auto _ : state) benchmark::DoNotOptimize(maybe_compress_tool_schemas(tools));
}
BENCHMARK(BM_CompressToolSchemas)->Unit(benchmark::kMicrosecond);

}  // namespace
