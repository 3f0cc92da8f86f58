#include "tool_runtime_core/advisory.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace kyv::tool_runtime_core {

namespace {

Tier ratio_tier(const AdvisoryThresholds& thresholds, double ratio) {
  if (ratio >= thresholds.hard) return Tier::Hard;
  if (ratio >= thresholds.warn) return Tier::Warn;
  if (ratio >= thresholds.info) return Tier::Info;
  return Tier::None;
}

// Late rounds raise the tier: the last two rounds force the wrap-up, the
// last third at least warns. Runs of five rounds or fewer go by the ratio.
Tier round_tier(Tier by_ratio, std::uint32_t turn, std::uint32_t max_turns) {
  if (max_turns < 6) return by_ratio;
  if (turn >= max_turns - 2) return Tier::Hard;
  const std::uint32_t two_thirds = static_cast<std::uint32_t>(2u * max_turns) / 3u;  // 2m wraps in 32 bits
  if (turn >= two_thirds) return by_ratio == Tier::Hard ? Tier::Hard : Tier::Warn;
  return by_ratio;
}

std::uint32_t percent(double ratio) {
  const double p = std::round(ratio * 100.0);  // half away from zero
  if (!(p > 0.0)) return 0;
  if (p >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(p);
}

}  // namespace

std::string_view tier_name(Tier tier) {
  switch (tier) {
    case Tier::None:
      return "None";
    case Tier::Info:
      return "Info";
    case Tier::Warn:
      return "Warn";
    case Tier::Hard:
      return "Hard";
  }
  return "None";
}

AdvisoryAction Advisory::action() const {
  const std::uint32_t p = percent(used_ratio);
  switch (tier) {
    case Tier::None:
      return std::monostate{};
    case Tier::Info:
      return AppendToToolResult{fmt::format(
          "\n\n（runtime: 上下文已用约 {}%；后续工具调用请聚焦关键证据，1–2 轮内完成本步即可。）", p)};
    case Tier::Warn:
      return AppendToToolResult{fmt::format(
          "\n\n（runtime·警告: 上下文已用约 {}% 或轮次接近上限；请在 1–2 轮内给出结论，必要时用 Fw/Im 落库后总结。）",
          p)};
    case Tier::Hard: {
      const std::uint32_t left = turn > max_turns ? 0 : max_turns - turn;
      return ForceWrapUp{
          fmt::format("（runtime·强制收尾）上下文已达约 {}%、剩余轮次约 {}。请基于现有信息直接给出最终结论；"
                      "如需写盘请用 Fw/Im 后总结，本轮工具表已限制为收尾工具，请勿调用其他工具。",
                      p, left),
          finalizers::finalizers_for(role, with_step_reader)};
    }
  }
  return std::monostate{};
}

std::optional<Advisory> build_advisory(const AdvisoryThresholds& thresholds, const WindowProvider& window,
                                       const ToolSession& session, std::string_view role, bool with_step_reader) {
  std::uint64_t w = window.context_window_tokens();
  if (w == 0) w = 1;
  if (!thresholds.enabled) return std::nullopt;
  const double ratio = static_cast<double>(session.last_input_tokens) / static_cast<double>(w);
  const Tier tier = round_tier(ratio_tier(thresholds, ratio), session.turns, session.max_turns);
  if (tier == Tier::None) return std::nullopt;
  return Advisory{std::string(role), ratio, session.turns, session.max_turns, with_step_reader, tier};
}

void apply_advisory_action(const AdvisoryAction& action, Json& messages, Json& offered_tools) {
  if (const auto* append = std::get_if<AppendToToolResult>(&action)) {
    if (!messages.is_array() || messages.empty()) return;
    Json& last = messages.back();
    if (!last.is_object() || last.value("role", "") != "tool") return;
    auto content = last.find("content");
    if (content == last.end() || !content->is_string()) return;
    content->get_ref<std::string&>() += append->text;
    return;
  }
  if (const auto* wrap = std::get_if<ForceWrapUp>(&action)) {
    if (!messages.is_array()) messages = Json::array();
    messages.push_back(Json{{"role", "user"}, {"content", wrap->text}});
    if (!offered_tools.is_array()) return;
    Json kept = Json::array();
    for (auto& tool : offered_tools) {
      const Json* function = tool.is_object() && tool.contains("function") ? &tool["function"] : nullptr;
      if (function && function->is_object() && (*function).contains("name") && (*function)["name"].is_string() &&
          wrap->finalizers.contains((*function)["name"].get<std::string>()))
        kept.push_back(std::move(tool));
    }
    offered_tools = std::move(kept);
  }
}

void apply_post_round_advisory(const AdvisoryThresholds& thresholds, const ToolRuntimeContext& context,
                               const ToolSession& session, std::string_view role, bool with_step_reader,
                               Json& messages, Json& offered_tools) {
  auto advisory = build_advisory(thresholds, context.window, session, role, with_step_reader);
  if (!advisory) return;
  apply_advisory_action(advisory->action(), messages, offered_tools);
}

}  // namespace kyv::tool_runtime_core
