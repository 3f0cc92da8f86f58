// The confirmation message of a pending plan in a chat conversation.
#include <gtest/gtest.h>

#include "plan_channel_revision/plan_channel_revision.h"
#include "core/utf8.h"

namespace kyv::plan_channel_revision {
namespace {

agent::AgentPlanStepMeta step(std::uint32_t index, std::string goal) {
  return {index, "ai", std::move(goal), std::nullopt, std::nullopt, std::nullopt};
}

TEST(PendingPlanMessage, StepsByIndexTitleTrimmedGoalsCut) {
  agent::AgentPlanMeta plan;
  plan.title = " 周报 ";
  plan.steps = {step(2, "C"), step(0, "A"), step(1, "B")};
  EXPECT_EQ(format_pending_plan_for_channel(plan, "plan-1"),
            "【KYV 计划·待确认】\n标题：周报\n计划 ID：plan-1\n\n步骤：\n1. [ai] A\n2. [ai] B\n3. [ai] C\n\n"
            "回复「确认」开始执行；回复「取消」放弃本计划。也可发文字说明要如何修改步骤。");

  plan.title = " \n";
  std::string goal;
  for (int i = 0; i < 1000; ++i) goal += "字";
  plan.steps = {step(4294967295u, "last"), step(0, goal), step(0, "second zero")};
  const std::string message = format_pending_plan_for_channel(plan, "p");
  EXPECT_TRUE(message.starts_with("【KYV 计划·待确认】\n计划 ID：p\n\n步骤：\n1. [ai] ")) << message;
  const std::size_t first = message.find("1. [ai] ") + 8;
  const std::size_t end = message.find('\n', first);
  EXPECT_EQ(utf8::char_count(message.substr(first, end - first)), 800u);
  EXPECT_NE(message.find("\n1. [ai] second zero\n4294967295. [ai] last\n"), std::string::npos) << message;
}

}  // namespace
}  // namespace kyv::plan_channel_revision
