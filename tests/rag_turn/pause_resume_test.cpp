// A turn that shows the user a choice card pauses, keeps its state under its
// request id and continues with the answer; a cancel or the comment command
// discards the wait.
#include <gtest/gtest.h>

#include "loop_fixture.h"
#include "rag_session_prefs/rag_session_prefs.h"
#include "rag_turn/pending_choice.h"
#include "rag_turn/resume.h"
#include "vector_store/source_refs.h"

namespace kyv::vector_store {
namespace {

class PauseResumeTest : public ModelLoopTest {
 protected:
  void SetUp() override {
    ModelLoopTest::SetUp();
    offer_also(tools_config::get_rag_tools_by_ids(std::vector<std::string>{"Io"}));
  }

  void push_choice_round(const std::string& name, const std::string& args) {
    server_.push_chat({.tool_calls = {{"call-io", name, args}}});
  }

  Json resume(const std::string& id, const std::string& choice) {
    return invoke("rag_resume_after_user_choice", {{"requestId", id}, {"choice", choice}});
  }
};

constexpr const char* kChoiceArgs = R"({"ops":["方案一","方案二"],"q":"选哪个？"})";

TEST_F(PauseResumeTest, AChoiceCardPausesTheTurnAndTheAnswerContinuesIt) {
  push_choice_round("Io", kChoiceArgs);
  EXPECT_EQ(ask("p1", "帮我定方案"), (Json{{"ok", true}, {"value", nullptr}}));
  settle("m-p1");
  EXPECT_EQ(events_->named("agent-request-user-choice").size(), 1u);
  EXPECT_TRUE(events_for("p1").size() > 0);
  for (const auto& e : events_->named("rag-answer-done")) EXPECT_NE(e.payload.size(), 6u) << "the turn announced an answer";
  auto names = trace_names("p1");
  EXPECT_EQ(names.back(), "human_review_requested") << ::testing::PrintToString(names);
  EXPECT_EQ(std::count(names.begin(), names.end(), "run_failed"), 0);
  const Json checkpoint =
      Json::parse(testing::read_file(testing::rag_run_folder(env_.app_data(), "p1") / "agent-run-checkpoint.json"));
  EXPECT_EQ(checkpoint["state"], "waiting_human");
  const Json review = trace_named("p1", "human_review_requested").at(0);
  EXPECT_EQ(review["reviewKind"], "user_choice");
  EXPECT_EQ(review["reviewId"], "rag-user-choice:p1");
  EXPECT_EQ(review["blocking"], true);
  EXPECT_EQ(review["state"], "waiting_human");

  server_.push_chat({.content = "按方案一执行。"});
  EXPECT_EQ(resume("p1", " 方案一 "), (Json{{"ok", true}, {"value", nullptr}}));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 2u);
  const Json& messages = requests[1]["messages"];
  const size_t n = messages.size();
  EXPECT_EQ(messages[n - 2]["role"], "tool");
  EXPECT_EQ(messages[n - 2]["content"], "（已向用户展示选项，请等待用户选择。用户选择后将作为工具结果继续。）");
  EXPECT_EQ(messages[n - 1]["content"], "【用户选择结果】方案一");
  settle("m-p1b");
  bool phase = false;
  for (const auto& e : events_->named("agent-trace"))
    if (e.payload["label"] == "已收到用户输入，继续执行" && e.payload["detail"] == "方案一") phase = true;
  EXPECT_TRUE(phase);
  const auto done = events_->named("rag-answer-done");
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().payload.dump(), R"(["p1","按方案一执行。",false,[],"assistant",[]])");
  EXPECT_EQ(trace_named("p1", "human_review_resolved").at(0)["outcome"], "submitted");
  EXPECT_EQ(trace_named("p1", "human_review_resolved").at(0)["state"], "running");
  names = trace_names("p1");
  EXPECT_EQ(names.back(), "run_completed");
  EXPECT_EQ(std::count(names.begin(), names.end(), "run_started"), 1);

  EXPECT_EQ(resume("p1", "方案二"), (Json{{"ok", false}, {"error", "未找到 request_id=p1 对应的待恢复会话"}}));
}

TEST_F(PauseResumeTest, TheWaitFollowsTheCardTheExecutorShows) {
  push_choice_round("io", kChoiceArgs);
  EXPECT_EQ(ask("p2", "选"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(trace_names("p2").back(), "human_review_requested");
  EXPECT_TRUE(take_pending_user_choice("p2"));

  // Options that are not text show no card: the turn goes on.
  push_choice_round("Io", R"({"ops":[1,2],"q":"选"})");
  server_.push_chat({.content = "直接回答"});
  EXPECT_EQ(ask("p3", "选"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(trace_names("p3").back(), "run_completed");
  EXPECT_FALSE(take_pending_user_choice("p3"));
}

TEST_F(PauseResumeTest, CancelOfAWaitingRequestAndTheCommentPanel) {
  push_choice_round("Io", kChoiceArgs);
  ask("p4", "选");
  settle("m-p4a");
  const size_t cancelled_before = events_->named("rag-answer-cancelled").size();
  EXPECT_EQ(invoke("cancel_rag_request", {{"requestId", "p4"}}), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(invoke("cancel_rag_request", {{"requestId", "nobody-waits"}}), (Json{{"ok", true}, {"value", nullptr}}));
  settle("m-p4b");
  const auto cancelled = events_->named("rag-answer-cancelled");
  ASSERT_EQ(cancelled.size(), cancelled_before + 1);
  EXPECT_EQ(cancelled.back().payload, "p4");
  const auto runs = trace_named("p4", "run_cancelled");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["reason"], "user_cancelled_pending_choice");
  EXPECT_EQ(resume("p4", "方案一")["ok"], false);

  push_choice_round("Io", kChoiceArgs);
  EXPECT_EQ(invoke("rag_comment_ask", {{"requestId", "p5"}, {"question", "选"}}),
            (Json{{"ok", false}, {"error", "评论需要交互确认，已跳过。"}}));
  EXPECT_FALSE(take_pending_user_choice("p5"));
}

TEST_F(PauseResumeTest, AResumedRunKeepsThePreferencesOfItsTurn) {
  push_choice_round("Io", kChoiceArgs);
  EXPECT_EQ(invoke("rag_ask_unified", {{"requestId", "p6"}, {"question", "选"}, {"currentSessionId", "desktop:s1"},
                                       {"showCitations", false}, {"replyMode", "fast"}}),
            (Json{{"ok", true}, {"value", nullptr}}));
  // While the resumed run streams, the readers see the turn's preferences.
  std::optional<bool> citations;
  std::optional<bool> vision;
  server_.push(kChatRoute, [&](const testing::FakeRequest&) {
    citations = rag_session_prefs::rag_show_citations_enabled("p6");
    vision = rag_session_prefs::try_consume_vision_slot("p6");
    return FakeReply::sse_json(fake::stream_chunks({.content = "好"}));
  });
  EXPECT_EQ(resume("p6", "方案一"), (Json{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(citations, false);
  EXPECT_EQ(vision, false);
  EXPECT_TRUE(rag_session_prefs::rag_show_citations_enabled("p6"));
  EXPECT_TRUE(rag_session_prefs::try_consume_vision_slot("p6"));
}

TEST(PendingChoice, WaitTestAndWaitingTexts) {
  struct Case {
    std::string name;
    Json args;
    bool wait;
  };
  const Case cases[] = {
      {"Io", Json{{"ops", Json::array({"A"})}}, true},
      {" io ", Json{{"ops", Json::array({"A"})}}, true},
      {"Io", Json{{"ops", Json::array()}}, false},
      {"Io", Json{{"ops", Json::array({1, 2})}}, false},
      {"Io", Json{{"options", Json::array({"A"})}}, false},
      {"Ag_propose", Json{{"roleId", " writer "}}, true},
      {"Ag_propose", Json{{"roleId", "  "}}, false},
      {"Ag_propose", Json{{"roleId", 3}, {"role_id", "writer"}}, false},
      {"Ag_propose", Json{{"role_id", "writer"}}, true},
      {"ag_propose", Json{{"roleId", "writer"}}, false},
      {"Fr", Json{{"ops", Json::array({"A"})}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(should_wait_for_human_input_tool_call(c.name, c.args), c.wait) << c.name << c.args.dump();

  const std::pair<std::optional<std::string>, std::string_view> texts[] = {
      {" wechat:a:b:c", kWechatChoicePendingText},
      {"feishu:c:u", kClientChoicePendingText},
      {"desktop:s1", kClientChoicePendingText},
      {std::nullopt, kClientChoicePendingText},
  };
  for (const auto& [session, want] : texts) {
    auto slot = std::make_shared<ReplySlot>();
    slot->set("old");
    set_channel_answer_user_choice_pending(slot, session);
    EXPECT_EQ(slot->get(), std::string(want)) << session.value_or("none");
  }
  set_channel_answer_user_choice_pending(nullptr, std::string("wechat:a"));  // a desktop turn: nothing
}

TEST(PendingChoice, StoreReplacesAndTakesAndEndsTheCitationScope) {
  PendingUserChoiceState first;
  first.question = "q1";
  first.citation_scope = std::make_unique<RagCitationScopeGuard>("pc-1");
  rag_citation_counter_init("pc-1", 4);
  save_pending_user_choice("pc-1", std::move(first));
  EXPECT_EQ(rag_citation_counter_current("pc-1"), 5u);
  PendingUserChoiceState second;
  second.question = "q2";
  save_pending_user_choice("pc-1", std::move(second));
  EXPECT_FALSE(take_pending_user_choice(" pc-1"));
  auto taken = take_pending_user_choice("pc-1");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->question, "q2");
  EXPECT_FALSE(take_pending_user_choice("pc-1"));
  EXPECT_EQ(rag_citation_counter_current("pc-1"), 1u);  // the replaced state's scope ended
}

TEST(PendingChoice, GuidedWorkConstraintIsAddedOnceAfterAMarker) {
  namespace gw = desk_guided_work_resume;
  Json plain = Json::array({Json{{"role", "system"}, {"content", "普通"}}, Json{{"role", "user"}, {"content", "q"}}});
  gw::push_guided_work_resume_constraint_if_needed(plain);
  EXPECT_EQ(plain.size(), 2u);

  Json by_system = Json::array({Json{{"role", "system"}, {"content", "前言\n### 工作入口引导\n…"}}});
  gw::push_guided_work_resume_constraint_if_needed(by_system);
  gw::push_guided_work_resume_constraint_if_needed(by_system);
  ASSERT_EQ(by_system.size(), 2u);
  EXPECT_EQ(by_system[1]["content"], std::string(kGuidedWorkResumeConstraint));

  const Json parts = Json{{"role", "user"},
                          {"content", Json::array({Json{{"type", "text"}, {"text", "用户在工作台入口选择了 A"}},
                                                   Json{{"type", "image_url"}, {"image_url", Json{{"url", "u"}}}}})}};
  EXPECT_EQ(gw::message_plain_text(parts), "用户在工作台入口选择了 A");
  Json by_parts = Json::array({parts});
  gw::push_guided_work_resume_constraint_if_needed(by_parts);
  EXPECT_EQ(by_parts.size(), 2u);
  Json by_assistant = Json::array({Json{{"role", "assistant"}, {"content", "用户在工作台入口选择了 A"}}});
  gw::push_guided_work_resume_constraint_if_needed(by_assistant);
  EXPECT_EQ(by_assistant.size(), 1u);
}

}  // namespace
}  // namespace kyv::vector_store
