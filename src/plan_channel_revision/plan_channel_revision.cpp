#include "plan_channel_revision/plan_channel_revision.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "core/utf8.h"

namespace kyv::plan_channel_revision {
namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> pending;  // guarded by mu
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// A session's pending plan; with `take`, it also leaves the registry.
std::optional<std::string> pending_plan_of(std::string_view session_id, bool take) {
  const std::string_view sid = utf8::trim(session_id);
  if (sid.empty()) return std::nullopt;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  auto it = r.pending.find(sid);
  if (it == r.pending.end()) return std::nullopt;
  if (!take) return it->second;
  std::string plan_id = std::move(it->second);
  r.pending.erase(it);
  return plan_id;
}

}  // namespace

bool channel_session_is_external_transport(std::optional<std::string_view> session_id) {
  if (!session_id) return false;
  const std::string_view id = utf8::trim(*session_id);
  static constexpr std::array<std::string_view, 4> kPrefixes{"wechat:", "feishu:", "lark:", "telegram:"};
  for (std::string_view prefix : kPrefixes)
    if (id.starts_with(prefix)) return true;
  return false;
}

void register_channel_pending_plan(std::string_view session_id, std::string_view plan_id) {
  const std::string_view sid = utf8::trim(session_id);
  if (sid.empty() || utf8::trim(plan_id).empty()) return;
  auto& r = registry();
  std::lock_guard lock(r.mu);
  r.pending.insert_or_assign(std::string(sid), std::string(plan_id));
}

std::optional<std::string> peek_channel_pending_plan(std::string_view session_id) {
  return pending_plan_of(session_id, /*take=*/false);
}

std::optional<std::string> take_channel_pending_plan(std::string_view session_id) {
  return pending_plan_of(session_id, /*take=*/true);
}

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
