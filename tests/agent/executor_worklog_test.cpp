// The executor's worklog lines as written to the file of plan "rag", step 0.
#include <gtest/gtest.h>

#include "agent/tool_user_choice.h"
#include "core/utf8.h"
#include "executor_fixture.h"

namespace kyv::agent_testing {
namespace {

TEST_F(ExecutorTest, AUserChoiceLeavesAStartAndADoneLine) {
  EXPECT_EQ(call("Io", Json{{"ops", {"A", "B"}}}), agent::kUserChoiceReply);
  const std::vector<Json> lines =
      kyv::testing::read_jsonl(env_.app_data() / "agent-plans" / "rag" / "step-0" / "worklog.jsonl");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["phase"], "start");
  EXPECT_EQ(lines[0]["detail"], (Json{{"tool", "Io"}}));
  EXPECT_EQ(lines[0]["seq"], 1);
  EXPECT_EQ(lines[1]["phase"], "done");
  EXPECT_EQ(lines[1]["tool"], "Io");
  EXPECT_EQ(lines[1]["result_chars"], utf8::char_count(agent::kUserChoiceReply));
  EXPECT_EQ(lines[1]["result_chars"], 34);
  EXPECT_EQ(lines[1]["summary"], agent::kUserChoiceReply);
  EXPECT_EQ(lines[1]["seq"], 2);
}

}  // namespace
}  // namespace kyv::agent_testing
