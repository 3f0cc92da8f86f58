// Roles in a real assistant turn: "rag_ask_unified" over /ipc/invoke with the
// fake model server, the role slots filled by the roles module.
#include <gtest/gtest.h>

#include "ai_client/tool_round_settings.h"
#include "commands/router.h"
#include "doc_store/app_db.h"
#include "doc_store/startup.h"
#include "prompt/hooks.h"
#include "rag_turn/commands.h"
#include "rag_turn/install.h"
#include "rag_turn/turn_hooks.h"
#include "role_config/install.h"
#include "role_config/tool_resolution.h"
#include "support/chat_client_fixture.h"
#include "support/loopback_ipc.h"
#include "support/temp_env.h"

namespace kyv::role_config {
namespace {

class RolesInTurns : public kyv::testing::ChatClientTest {
 protected:
  void SetUp() override {
    env_.set("KYVEDITOR_APP_DATA_DIR", env_.app_data().string());
    ChatClientTest::SetUp();
    vector_store::install_turn_hooks();
    ai_client::install_text_tool_call_parser();
    vector_store::turn_hooks::set_slots({});
    install_hooks();
    vector_store::register_turn_commands(router_);
    ASSERT_TRUE(states_.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>()));
    auto r = doc_store::init_app_data(app());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(ipc_.start());
  }
  void TearDown() override {
    vector_store::turn_hooks::set_slots({});
    prompt::update_hooks([](prompt::Hooks& h) { h = prompt::Hooks{}; });
  }

  // The first chat request the fake received for a question asked as `role`.
  Json first_request(const std::string& request_id, const std::string& role) {
    const Json answer = ipc_.answer("rag_ask_unified",
                                    Json{{"requestId", request_id}, {"question", "写一篇周报"}, {"currentRole", role}}.dump(),
                                    std::chrono::seconds(30));
    EXPECT_EQ(answer.value("ok", Json()), true) << answer.dump();
    const auto requests = server_.requests(kyv::testing::kChatRoute);
    EXPECT_FALSE(requests.empty());
    return requests.empty() ? Json() : requests.back().json();
  }
  static std::vector<std::string> tool_names(const Json& request) {
    std::vector<std::string> names;
    for (const auto& t : request.value("tools", Json::array())) names.push_back(t["function"]["name"]);
    return names;
  }
  static std::string system_text(const Json& request) {
    std::string text;
    for (const auto& m : request["messages"])
      if (m["role"] == "system") text += m["content"].get<std::string>();
    return text;
  }

  kyv::testing::TempEnv env_;
  commands::Router router_{&shell_, &states_};
  kyv::testing::LoopbackIpc ipc_{router_, shell_};
};

TEST_F(RolesInTurns, TheWriterAndTheAssistantAsTheModelSeesThem) {
  const Json writer = first_request("w1", "writer");
  std::vector<std::string> expected;
  for (const auto& t : resolve_rag_role_tools(app(), std::string("writer"), false, true))
    expected.push_back(t.function.name);
  EXPECT_EQ(tool_names(writer), expected);
  EXPECT_EQ(std::count(expected.begin(), expected.end(), "Fe"), 0);
  EXPECT_NE(system_text(writer).find("【当前角色】\n名称：写作者（ID：writer）\n简介：提纲→分章多轮起草，可计划分步或先由提炼者整理再写\n擅长："),
            std::string::npos);

  const Json assistant = first_request("a1", "assistant");
  EXPECT_NE(system_text(assistant).find("【可分配角色】\n计划步骤 `role` 与委派 `D.role` 均只能使用下表 **id**；名称仅供阅读，勿当作 `role`。\n\n"
                                        "- **id**=assistant [plan/D]，助手：默认总控："),
            std::string::npos);
}

}  // namespace
}  // namespace kyv::role_config
