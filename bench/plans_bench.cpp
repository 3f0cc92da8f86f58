// Listing plans: `agent_plan_list` over 500 top-level plans of 10 steps each.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "agent/plan_commands.h"
#include "agent/plan_paths.h"
#include "agent/plan_store.h"
#include "platform/headless_shell.h"

namespace {

namespace fs = std::filesystem;
using namespace kyv;

void BM_PlanList500(benchmark::State& state) {
  const fs::path data = fs::temp_directory_path() / ("kyv-bench-plans-" + std::to_string(::getpid()));
  fs::remove_all(data);
  ::setenv("KYVEDITOR_APP_DATA_DIR", data.c_str(), 1);
  platform::HeadlessShell shell;
  const doc_store::AppHandle app{&shell, nullptr};
  for (int p = 0; p < 500; ++p) {
    agent::AgentPlanMeta plan;
    plan.planId = "plan-" + std::to_string(p);
    plan.title = "计划 " + std::to_string(p);
    plan.originalQuestion = "整理本周的笔记并写一份周报";
    plan.createdAt = "2026-01-" + std::to_string(10 + p % 20) + "T03:04:05Z";
    plan.status = "done";
    for (std::uint32_t s = 0; s < 10; ++s)
      plan.steps.push_back({s, "ai", "第 " + std::to_string(s) + " 步：收集资料并写入知识库", "writer",
                            s ? std::optional<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{s - 1}) : std::nullopt,
                            std::vector<std::string>{"Fw", "Fr"}});
    plan.completionGate = agent::PlanCompletionGate{};
    const fs::path dir = agent::plan_paths::plan_dir(app, plan.planId).value();
    fs::create_directories(dir);
    (void)agent::plan_store::write_plan_file(dir, plan);
  }
  for (auto _ : state) {
    auto plans = agent::agent_plan_list(app);
    if (!plans || plans->size() != 500) state.SkipWithError("listing failed");
    benchmark::DoNotOptimize(plans);
  }
  fs::remove_all(data);
}
BENCHMARK(BM_PlanList500)->Unit(benchmark::kMillisecond);

}  // namespace
