// Plan folders for tests: plan.json written through the real writer, and
// step outputs.
//
// Header only: the support library links core alone; the test programs that
// include this link the agent module.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_paths.h"
#include "agent/plan_records.h"
#include "agent/plan_store.h"
#include "support/temp_env.h"

namespace kyv::testing {

// A plan as creation leaves it: `goals.size()` "ai" steps indexed from 0,
// status "proposed", fixed stamps, versions "2"/"1", interactive, an empty
// gate; a sub-plan id also gets its parent fields.
inline agent::AgentPlanMeta make_plan(std::string_view plan_id, std::string_view title,
                                      const std::vector<std::string>& goals) {
  agent::AgentPlanMeta plan;
  plan.planId = std::string(plan_id);
  plan.title = std::string(title);
  plan.originalQuestion = "question of " + std::string(plan_id);
  plan.createdAt = "2026-01-02T03:04:05Z";
  plan.updatedAt = plan.createdAt;
  plan.schemaVersion = "2";
  plan.runtimeVersion = "1";
  plan.status = "proposed";
  for (std::size_t i = 0; i < goals.size(); ++i)
    plan.steps.push_back({static_cast<std::uint32_t>(i), "ai", goals[i], std::nullopt, std::nullopt, std::nullopt});
  plan.completionGate = agent::PlanCompletionGate{};
  const std::string id(plan_id);
  if (auto slash = id.rfind("/step-"); slash != std::string::npos) {
    plan.parentPlanId = id.substr(0, slash);
    plan.parentStepIndex = static_cast<std::uint32_t>(std::stoul(id.substr(slash + 6)));
  }
  return plan;
}

// Writes <app_data>/agent-plans/<plan id>/plan.json, creating the folder.
inline void write_plan_fixture(const std::filesystem::path& app_data, const agent::AgentPlanMeta& plan) {
  auto dir = agent::plan_paths::plan_dir_under_agent_plans(app_data / "agent-plans", plan.planId);
  ASSERT_TRUE(dir) << dir.error();
  std::filesystem::create_directories(*dir);
  auto written = agent::plan_store::write_plan_file(*dir, plan);
  ASSERT_TRUE(written) << written.error();
}

// Writes the step's output.md.
inline void write_step_output(const std::filesystem::path& app_data, std::string_view plan_id,
                              std::uint32_t step_index, const std::string& text) {
  auto dir = agent::plan_paths::step_dir_under(app_data / "agent-plans", plan_id, step_index);
  ASSERT_TRUE(dir) << dir.error();
  write_file(*dir / "output.md", text);
}

}  // namespace kyv::testing
