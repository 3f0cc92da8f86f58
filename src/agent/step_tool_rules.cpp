#include "agent/step_tool_rules.h"

#include <algorithm>
#include <array>

#include "core/utf8.h"

namespace kyv::agent {

namespace {

constexpr std::array<std::string_view, 7> kNoNetworkPhrases = {
    "不做任何网络查询", "不进行网络查询", "不执行网络查询", "不查询网络", "不使用网络查询", "不要网络查询", "不联网"};

constexpr std::array<std::string_view, 24> kNetworkTools = {
    "Ka", "Kr", "Kc", "Kt", "Kd", "Km",
    "Ws", "Wv", "Wo", "Wb", "Wa", "Wx", "Wi", "Wc",
    "retrieve", "web_search", "visit_page", "web_act_session", "retrieve_in_file", "web_open_session",
    "knowledge_search", "web_download_image", "web_observe_session", "web_extract_session"};

}  // namespace

bool text_implies_no_network_or_retrieval(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty()) return false;
  return std::any_of(kNoNetworkPhrases.begin(), kNoNetworkPhrases.end(),
                     [&](std::string_view phrase) { return trimmed.find(phrase) != std::string_view::npos; });
}

bool plan_or_goal_disallows_network_tools(const AgentPlanMeta* plan, std::string_view goal) {
  if (text_implies_no_network_or_retrieval(goal)) return true;
  if (!plan) return false;
  if (text_implies_no_network_or_retrieval(plan->originalQuestion)) return true;
  return std::any_of(plan->steps.begin(), plan->steps.end(),
                     [](const AgentPlanStepMeta& step) { return text_implies_no_network_or_retrieval(step.goal); });
}

bool tool_is_disallowed_by_no_network_rule(std::string_view tool_name) {
  return std::find(kNetworkTools.begin(), kNetworkTools.end(), tool_name) != kNetworkTools.end();
}

}  // namespace kyv::agent
