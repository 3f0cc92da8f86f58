#include "agent/plan_channel_revision.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/utf8.h"

namespace kyv::plan_channel_revision {

std::string format_pending_plan_for_channel(const agent::AgentPlanMeta& plan, std::string_view plan_id) {
  std::string out = "【KYV 计划·待确认】\n";
  const std::string_view title = utf8::trim(plan.title);
  if (!title.empty()) out += fmt::format("标题：{}\n", title);
  out += fmt::format("计划 ID：{}\n\n", plan_id);
  out += "步骤：\n";
  std::vector<const agent::AgentPlanStepMeta*> steps;
  for (const auto& step : plan.steps) steps.push_back(&step);
  std::stable_sort(steps.begin(), steps.end(), [](auto* a, auto* b) { return a->stepIndex < b->stepIndex; });
  for (const auto* step : steps) {
    const std::uint32_t shown =
        step->stepIndex == std::numeric_limits<std::uint32_t>::max() ? step->stepIndex : step->stepIndex + 1;
    out += fmt::format("{}. [{}] {}\n", shown, step->kind, utf8::prefix_chars(step->goal, kChannelPlanGoalMaxChars));
  }
  out += "\n回复「确认」开始执行；回复「取消」放弃本计划。也可发文字说明要如何修改步骤。";
  return out;
}

}  // namespace kyv::plan_channel_revision
