// The audit command as the front end reaches it: through the loopback IPC
// transport, after core memory packs were assembled in this process.
#include <gtest/gtest.h>

#include "commands/router.h"
#include "memory/commands.h"
#include "memory/core_memory.h"
#include "platform/headless_shell.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::memory {
namespace {

class AuditOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(router);
    auto started = loopback.start();
    ASSERT_TRUE(started) << started.error();
  }
  void TearDown() override { loopback.stop(); }

  Json invoke(const std::string& payload) { return loopback.value("memory_context_pack_audit_recent", payload); }

  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  kyv::testing::LoopbackIpc loopback{router, shell};
};

TEST_F(AuditOverLoopback, AnswersCoreMemoryRecordsNewestFirst) {
  EXPECT_EQ(invoke("{}"), Json::array());  // no audit file yet

  const doc_store::AppHandle app{&shell, &states};
  system_prompt_builder::assemble_core_memory(app, " desktop:s1 ", "task-1", "备忘一", "任务卡一", std::nullopt,
                                              "问题");
  system_prompt_builder::assemble_core_memory(app, " desktop:s1 ", std::nullopt, "备忘二", "任务卡二", std::nullopt,
                                              "问题");

  const Json records = invoke("{}");
  ASSERT_EQ(records.size(), 2u) << records.dump();
  for (const Json& record : records) {
    EXPECT_EQ(keys(record), (std::vector<std::string>{"ts", "session", "producer", "audit"}));
    EXPECT_EQ(record["producer"], "core_memory");
    EXPECT_EQ(record["session"], "desktop:s1");
    EXPECT_EQ(keys(record["audit"]),
              (std::vector<std::string>{"budget_chars", "used_chars", "included", "excluded", "trimmed"}));
    EXPECT_EQ(record["audit"]["budget_chars"], 12000);
  }
  // The newer pack's task card has no task id: it lives in the session.
  ASSERT_EQ(records[0]["audit"]["included"].size(), 2u);
  EXPECT_EQ(records[0]["audit"]["included"][0]["namespace"], "session/desktop:s1");
  EXPECT_EQ(records[0]["audit"]["included"][1]["id"], "session_memo");
  const Json& first_pack = records[1]["audit"]["included"];
  ASSERT_EQ(first_pack.size(), 2u);
  EXPECT_EQ(keys(first_pack[0]), (std::vector<std::string>{"namespace", "tier", "source", "id", "cost"}));
  EXPECT_EQ(first_pack[0]["namespace"], "task/task-1");
  EXPECT_EQ(first_pack[0]["source"], "task_card");
  EXPECT_EQ(first_pack[0]["cost"], 4);
  EXPECT_GE(records[0]["ts"].get<uint64_t>(), records[1]["ts"].get<uint64_t>());

  const Json one = invoke(R"({"limit":0})");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], records[0]);
  EXPECT_EQ(invoke(R"({"limit":null})").size(), 2u);
}

}  // namespace
}  // namespace kyv::memory
