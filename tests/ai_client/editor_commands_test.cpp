#include "ai_client/editor_commands.h"

#include <gtest/gtest.h>

#include "ai_client/hooks.h"
#include "commands/router.h"
#include "platform/headless_shell.h"
#include "support/chat_client_fixture.h"
#include "support/loopback_ipc.h"

namespace kyv::ai_client {
namespace {

using testing::FakeModelServer;
using testing::FakeReply;
using testing::kChatRoute;
namespace fake = testing::chat;

class EditorCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto routes = std::make_shared<testing::FakeModelRoutes>();
    routes->base = server_.base_url();
    routes->vision_model = routes->chat_model;
    routes->max_tokens = 512;
    routes->policy.initial_backoff_ms = 5;
    ASSERT_TRUE(states_.manage<ModelRoutes>(routes));
  }
  void TearDown() override { hooks::set_mermaid_editor_reference(nullptr); }

  AppHandle app() { return AppHandle{&shell_, &states_}; }
  Json last_messages() { return server_.requests(kChatRoute).back().json()["messages"]; }

  FakeModelServer server_;
  platform::HeadlessShell shell_;
  ManagedStates states_;
};

TEST_F(EditorCommandsTest, PolishOverIpcReturnsTheAnswerWithoutReasoningAfterARetried503) {
  commands::Router router(&shell_, &states_);
  register_commands(router);
  kyv::testing::LoopbackIpc loopback(router, shell_, std::string(64, 'c'));
  ASSERT_TRUE(loopback.start());

  server_.push(kChatRoute, FakeReply::error(503, "busy"));
  server_.push_chat(fake::Completion{.content = "<think>mull it over</think>Polished text.", .reasoning_content = "why"});
  const http::Response response =
      loopback.send("POST", "/ipc/invoke/ai_polish", R"({"text":"draft text"})", true, std::chrono::seconds(30));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(Json::parse(response.body), Json::parse(R"({"ok":true,"value":"Polished text."})"));

  ASSERT_EQ(server_.requests(kChatRoute).size(), 2u);
  EXPECT_EQ(last_messages(), Json::parse(dump_compact(Json::array(
                                 {Json{{"content", std::string(editor_system_prompt("ai_polish"))}, {"role", "system"}},
                                  Json{{"content", "draft text"}, {"role", "user"}}}))));
}

TEST_F(EditorCommandsTest, UserTextsAndAnswerCleaning) {
  struct Case {
    std::function<Result<std::string>(const AppHandle&)> run;
    std::string command;
    std::string user_text;
    std::string answer;
  };
  const std::string reply = "<think>x</think> out ";
  const std::vector<Case> cases = {
      {[](const AppHandle& a) { return ai_polish(a, "t"); }, "ai_polish", "t", " out "},
      {[](const AppHandle& a) { return ai_comment(a, "这段话"); }, "ai_comment", "请对以下内容提意见或给评语：\n这段话", " out "},
      {[](const AppHandle& a) { return ai_continue(a, "t"); }, "ai_continue", "请续写：\nt", " out "},
      {[](const AppHandle& a) { return ai_complete(a, "p", std::nullopt); }, "ai_complete", "p", " out "},
      {[](const AppHandle& a) { return ai_complete(a, "p", std::string()); }, "ai_complete", "上下文：\n\n\n用户指示：p",
       " out "},
      {[](const AppHandle& a) { return ai_mermaid_complete(a, "p", std::string("ctx")); }, "ai_mermaid_complete",
       "ctx\n\n用户需求：p", "out"},
      {[](const AppHandle& a) { return ai_excalidraw_complete(a, "p", std::nullopt); }, "ai_excalidraw_complete", "p",
       "out"},
  };
  for (const auto& c : cases) {
    server_.push_chat(fake::Completion{.content = reply});
    auto answer = c.run(app());
    ASSERT_TRUE(answer) << c.command << ": " << answer.error();
    EXPECT_EQ(*answer, c.answer) << c.command;
    Json messages = last_messages();
    EXPECT_EQ(messages[0]["content"], std::string(editor_system_prompt(c.command))) << c.command;
    EXPECT_EQ(messages[1]["content"], c.user_text) << c.command;
  }
  EXPECT_EQ(std::count(editor_system_prompt("ai_mermaid_complete").begin(),
                       editor_system_prompt("ai_mermaid_complete").end(), '\n'),
            8);
}

TEST_F(EditorCommandsTest, DrawingPromptExtendedByReferenceAndFailuresPassThrough) {
  hooks::set_mermaid_editor_reference([](const AppHandle&) { return std::optional<std::string>("REF"); });
  server_.push_chat(fake::Completion{.content = "graph TD"});
  ASSERT_TRUE(ai_mermaid_complete(app(), "p", std::nullopt));
  EXPECT_EQ(last_messages()[0]["content"], std::string(editor_system_prompt("ai_mermaid_complete")) + "\n\n---\n\nREF");

  ManagedStates bare;
  EXPECT_EQ(ai_polish(AppHandle{&shell_, &bare}, "t").error(), kNoModelRoutesText);
}

}  // namespace
}  // namespace kyv::ai_client
