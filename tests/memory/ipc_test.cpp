// The audit command as the front end reaches it: through the loopback IPC
// transport, after core memory packs were assembled in this process.
#include <gtest/gtest.h>

#include "app/ipc_transport.h"
#include "commands/router.h"
#include "core/http.h"
#include "http_api/server.h"
#include "memory/commands.h"
#include "memory/core_memory.h"
#include "platform/headless_shell.h"
#include "support/temp_env.h"

namespace kyv::memory {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

class AuditOverLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    register_commands(router);
    auto bound = server.bind(0);
    ASSERT_TRUE(bound) << bound.error();
    port = *bound;
    ipc.install(server);
    ASSERT_TRUE(server.start());
  }
  void TearDown() override { server.stop(); }

  Json invoke(const std::string& payload) {
    http::Request request;
    request.method = "POST";
    request.url = fmt::format("http://127.0.0.1:{}/ipc/invoke/memory_context_pack_audit_recent", port);
    request.body = payload;
    request.headers.emplace_back("authorization", fmt::format("Bearer {}", kToken));
    request.headers.emplace_back("content-type", "application/json");
    auto response = http::send(request);
    EXPECT_TRUE(response) << (response ? "" : response.error());
    if (!response) return nullptr;
    EXPECT_EQ(response->status, 200) << response->body;
    const Json answer = Json::parse(response->body);
    EXPECT_EQ(answer["ok"], true) << response->body;
    return answer["value"];
  }

  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }

  kyv::testing::TempEnv env;
  platform::HeadlessShell shell{env.root()};
  ManagedStates states;
  commands::Router router{&shell, &states};
  http_api::HttpServer server;
  app::IpcTransport ipc{router, shell, std::string(kToken)};
  uint16_t port = 0;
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
