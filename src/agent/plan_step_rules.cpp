#include "agent/plan_step_rules.h"

#include <algorithm>

#include "core/utf8.h"

namespace kyv::agent {

std::optional<std::vector<std::uint32_t>> normalize_read_step_ids(
    std::uint32_t step_index, const std::optional<std::vector<std::uint32_t>>& ids) {
  if (!ids) return std::nullopt;
  // Keeping the first of repeats and then sorting is sorting without repeats.
  std::vector<std::uint32_t> kept;
  for (std::uint32_t id : *ids)
    if (id < step_index) kept.push_back(id);
  if (kept.empty()) return std::nullopt;
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

bool synthesize_missing_sequential_read_step_ids(std::vector<AgentPlanStepMeta>& steps) {
  bool changed = false;
  for (std::size_t i = 1; i < steps.size(); ++i) {
    AgentPlanStepMeta& step = steps[i];
    if (step.kind != "ai" || (step.readStepIds && !step.readStepIds->empty())) continue;
    step.readStepIds = std::vector<std::uint32_t>{steps[i - 1].stepIndex};
    changed = true;
  }
  return changed;
}

bool text_implies_final_summary_output(std::string_view text) {
  text = utf8::trim(text);
  if (text.empty()) return false;
  for (std::string_view phrase : {"总结点评", "总结与点评", "最终总结", "最终输出", "最终评估", "最后输出", "给出总结"})
    if (text.find(phrase) != std::string_view::npos) return true;
  return false;
}

}  // namespace kyv::agent
