// A turn that starts a collaboration leaves its collaboration summary in the
// run trace before the run completes.
#include <gtest/gtest.h>

#include "ask_fixture.h"

namespace kyv::vector_store {
namespace {

TEST_F(AskCommandsTest, CollaborationTurnTracesItsStartAndSummary) {
  server_.push_chat({.content = "好的。"});
  const Json reply = invoke("rag_ask_unified", {{"requestId", "co1"},
                                                {"question", "hi"},
                                                {"currentSessionId", "desktop:s1"},
                                                {"collaborationIntent", {{"mentionedRoleIds", {"ghost"}}}}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const std::vector<std::string> names = trace_names("co1");
  ASSERT_GE(names.size(), 4u) << ::testing::PrintToString(names);
  EXPECT_EQ(names[0], "run_started");
  EXPECT_EQ(names[1], "collaboration_started");
  const std::vector<std::string> tail(names.end() - 3, names.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"collaboration_completed", "latency_marker:completed", "run_completed"}));
  const auto started = trace_named("co1", "collaboration_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["budget"].dump(), R"({"maxDelegations":6,"maxDepth":2,"maxRepairRounds":2})");
  EXPECT_EQ(started[0]["rejectedRoleIds"], Json::array({"ghost"}));
  const auto summary = trace_named("co1", "collaboration_completed");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["workerCount"], 0);
  EXPECT_EQ(summary[0]["repairRounds"], 0);
}

}  // namespace
}  // namespace kyv::vector_store
