#include "shell_common/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/router.h"
#include "shell_common/cancel_token_store.h"
#include "shell_common/request_hooks.h"

namespace kyv {
namespace {

class ShellCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(states.manage(store));
    shell_common::register_commands(router);
    request_hooks::set_cancel_pending_user_choice(
        [this](platform::Shell*, ManagedStates* s, std::string_view id) {
          choice_cancels.emplace_back(id);
          EXPECT_EQ(s, &states);
          return false;
        });
  }
  void TearDown() override { request_hooks::set_cancel_pending_user_choice({}); }

  commands::Answer invoke(const std::string& name, Json args) {
    commands::Call call;
    call.command = name;
    call.payload = std::move(args);
    return router.invoke_here(std::move(call));
  }

  ManagedStates states;
  std::shared_ptr<CancelTokenStore> store = std::make_shared<CancelTokenStore>();
  commands::Router router{nullptr, &states};
  std::vector<std::string> choice_cancels;
};

TEST_F(ShellCommandsTest, CancelRagRequest) {
  // Unknown id: answers null, the registry keeps nothing, the paused-choice
  // hook still gets its chance.
  auto answer = invoke("cancel_rag_request", {{"requestId", "ghost"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(store->cancel_pending("ghost"));
  EXPECT_FALSE(store->register_token("ghost").cancelled());

  CancelToken token = store->register_token("turn-9");
  answer = invoke("cancel_rag_request", {{"requestId", "turn-9"}});
  EXPECT_TRUE(answer.ok);
  EXPECT_TRUE(token.cancelled());
  EXPECT_TRUE(store->cancel_pending("turn-9"));
  EXPECT_EQ(choice_cancels, (std::vector<std::string>{"ghost", "turn-9"}));
}

TEST_F(ShellCommandsTest, CancelRagRequestArgumentErrors) {
  auto answer = invoke("cancel_rag_request", Json::object());
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("invalid args `requestId` for command `cancel_rag_request`"))
      << answer.value.dump();
  EXPECT_FALSE(invoke("cancel_rag_request", {{"requestId", 7}}).ok);
  EXPECT_TRUE(choice_cancels.empty());
}

TEST_F(ShellCommandsTest, CancelRagRequestWithoutTheStoreIsRefused) {
  ManagedStates empty;
  commands::Router bare{nullptr, &empty};
  shell_common::register_commands(bare);
  commands::Call call;
  call.command = "cancel_rag_request";
  call.payload = Json{{"requestId", "x"}};
  EXPECT_FALSE(bare.invoke_here(std::move(call)).ok);
}

TEST_F(ShellCommandsTest, ListStylePresets) {
  auto answer = invoke("list_style_presets", Json::object());
  ASSERT_TRUE(answer.ok);
  ASSERT_EQ(answer.value.size(), 6u);
  EXPECT_EQ(answer.value.front()["id"], "default");
  EXPECT_EQ(answer.value.back()["id"], "systematic");
  std::vector<std::string> keys;
  for (auto it = answer.value.front().begin(); it != answer.value.front().end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "displayName", "description", "category", "promptSuffix"}));
}

}  // namespace
}  // namespace kyv
