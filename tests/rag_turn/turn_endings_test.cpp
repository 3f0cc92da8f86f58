// The channel entry and its per-session gate, the form-plan finish and the
// recovery of tool calls written into a forced final answer.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "agent/tool_routes.h"
#include "channel_llm_gate/channel_llm_gate.h"
#include "loop_fixture.h"
#include "support/plan_fixture.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "rag_turn/channel_answer.h"
#include "rag_turn/form_plan.h"
#include "tools_config/catalogue.h"

namespace kyv::vector_store {
namespace {

using Clock = std::chrono::steady_clock;

TEST(FormPlan, PlanIdExtraction) {
  using V = std::vector<std::string>;
  struct Case {
    V results;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {{"planId=plan-a1 done", "planId=plan-b2 done"}, "plan-b2"},
      {{"（已形成计划 planId=  \"x/step-1 y\" ）"}, "x/step-1 y"},
      {{"planId=plan-abc）后续"}, "plan-abc"},
      {{"planId=plan-abc)"}, "plan-abc"},
      {{"planId=plan-abc；"}, "plan-abc"},
      {{"planId=plan-abc，"}, "plan-abc"},
      {{"planId=plan-abc。"}, "plan-abc"},
      {{"planId=plan- next"}, "plan-"},
      {{"见 plan-xyz9。", "planId=other-id"}, "plan-xyz9"},
      {{"plan-q9/step-2 and plan- "}, std::nullopt},
      {{"plan-q9/step-2", "nothing here"}, "plan-q9/step-2"},
      {{"no ids"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_plan_id_from_channel_tool_results(c.results), c.want)
        << (c.results.empty() ? "" : c.results.back());
  }
  EXPECT_TRUE(is_form_plan_call("Pf", Json{{"steps", Json::array({1})}}));
  EXPECT_FALSE(is_form_plan_call("Pf", Json{{"steps", Json::array()}}));
  EXPECT_FALSE(is_form_plan_call("Pf", Json{{"steps", "1. a"}}));
  EXPECT_FALSE(is_form_plan_call("pf", Json{{"steps", Json::array({1})}}));
}

TEST(ChannelGate, SwitchValues) {
  testing::TempEnv env;
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},     {"  ", true},    {"1", true},    {"yes", true}, {"true", true},
      {"0", false},         {"no", false},  {" OFF ", false}, {"False", false}, {"oFf", false},
  };
  for (const auto& [value, on] : cases) {
    env.set("KYV_CHANNEL_LLM_GATE", value);
    EXPECT_EQ(channel_llm_gate::channel_llm_gate_enabled(), on) << value.value_or("unset");
  }
  EXPECT_EQ(channel_llm_gate::gate_for_session(" feishu:a "), channel_llm_gate::gate_for_session("feishu:a"));
  EXPECT_NE(channel_llm_gate::gate_for_session("feishu:a"), channel_llm_gate::gate_for_session("Feishu:a"));
}

class ChannelEntryTest : public AskCommandsTest {
 protected:
  void SetUp() override {
    AskCommandsTest::SetUp();
    init_database();
  }
  Result<std::string> answer(const std::string& id, const std::string& session, const std::string& question = "你好吗") {
    return rag_answer_for_wechat_channel(app(), id, question, {}, session, std::nullopt, std::nullopt);
  }
};

TEST_F(ChannelEntryTest, RepliesThroughTheSlotWithChannelFallbacks) {
  ScopedArm fr("Fr", "read"), xs("Xs", "ran");
  server_.push_chat({.content = "这是回复。"});
  EXPECT_EQ(answer("ch1", "wechat:c1:u1:t1"), Result<std::string>("这是回复。"));
  const auto request = server_.requests(kChatRoute).at(0).json();
  std::vector<std::string> names;
  for (const auto& t : request["tools"]) names.push_back(t["function"]["name"]);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Io"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Xs"), 0);
  EXPECT_GT(std::count(names.begin(), names.end(), "Fr"), 0);

  routes_->policy.max_retries = 0;
  server_.push(kChatRoute, FakeReply::error(400, "bad request"));
  auto failed = answer("ch2", "wechat:c1:u1:t1");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("400"), std::string::npos);

  // Cancelled before any answer: the channel's fallback.
  for (const auto& [session, want] : std::vector<std::pair<std::string, std::string_view>>{
           {" wechat:c2:u", kWechatNoReplyText}, {"feishu:c3:u", kChannelNoReplyText}, {"telegram:c4", kChannelNoReplyText}}) {
    FakeReply slow = FakeReply::sse_json(fake::stream_chunks({.content = "迟到的回答", .stream_pieces = 2}));
    slow.headers_delay = std::chrono::milliseconds(400);
    server_.push(kChatRoute, slow);
    const std::string id = "cancel-" + std::to_string(session.size());
    const size_t before = server_.requests(kChatRoute).size();
    auto running = std::async(std::launch::async, [&] { return answer(id, session); });
    ASSERT_TRUE(server_.wait_for_requests(before + 1));
    cancels_->cancel(id);
    EXPECT_EQ(running.get(), Result<std::string>(std::string(want))) << session;
  }
  settle("m-ch");
  for (const char* name : {"rag-answer-chunk", "rag-answer-done", "agent-trace"})
    EXPECT_TRUE(events_->named(name).empty()) << name;
}

TEST_F(ChannelEntryTest, TurnsOfOneExternalSessionRunOneAtATime) {
  std::mutex mu;
  std::vector<std::pair<std::string, Clock::time_point>> arrivals;
  server_.set_default(kChatRoute, [&](const testing::FakeRequest& r) {
    {
      std::lock_guard lock(mu);
      const std::string last = r.json()["messages"].back()["content"].dump();
      arrivals.push_back({last, Clock::now()});
    }
    FakeReply reply = FakeReply::sse_json(fake::stream_chunks({.content = "好"}));
    // Long enough that a second turn of another session reaches the model
    // while the first still waits, even on a loaded machine.
    reply.headers_delay = std::chrono::milliseconds(1500);
    return reply;
  });
  auto run_pair = [&](const std::string& s1, const std::string& s2) {
    {
      std::lock_guard lock(mu);
      arrivals.clear();
    }
    Clock::time_point first_done;
    auto a = std::async(std::launch::async, [&] {
      auto r = answer("g-a-" + s1, s1, "第一条");
      first_done = Clock::now();
      return r;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto b = std::async(std::launch::async, [&] { return answer("g-b-" + s2, s2, "第二条"); });
    EXPECT_TRUE(a.get());
    EXPECT_TRUE(b.get());
    std::lock_guard lock(mu);
    EXPECT_EQ(arrivals.size(), 2u);
    // true when the second request reached the model only after the first turn ended
    return arrivals.size() == 2 && arrivals[1].second >= first_done;
  };
  EXPECT_TRUE(run_pair("feishu:s:1", "feishu:s:1"));
  EXPECT_FALSE(run_pair("feishu:s:2", "feishu:s:3"));
  EXPECT_FALSE(run_pair("desktop:x", "desktop:x"));
  env_.set("KYV_CHANNEL_LLM_GATE", " OFF ");
  EXPECT_FALSE(run_pair("feishu:s:4", "feishu:s:4"));
}

class FormPlanTest : public ModelLoopTest {
 protected:
  void SetUp() override {
    ModelLoopTest::SetUp();
    const std::vector<std::string> roles{"assistant"};
    offer_also({tools_config::make_pf_tool_with_steps_format(roles, tools_config::PfStepsFormat::JsonArray)});
    set_plan_reply("（已形成计划 planId=plan-abc，共 2 步。用户可确认后执行。）");
    testing::write_plan_fixture(env_.app_data(), plan_);
  }
  void TearDown() override {
    agent::unregister_code_arm("Pf");
    ModelLoopTest::TearDown();
  }
  void set_plan_reply(std::string text) {
    agent::register_code_arm("Pf", [text](const agent::ArmCall&) -> agent::ArmResult { return text; });
  }
  void push_plan_round() {
    server_.push_chat({.tool_calls = {{"call-pf", "Pf", R"({"steps":[{"role":"assistant","goal":"调研"}]})"}}});
  }
  const agent::AgentPlanMeta plan_ = testing::make_plan("plan-abc", "调研计划", {"调研", "写作"});
};

TEST_F(FormPlanTest, AChannelGetsThePlanAndTheNextTurnKnowsItIsPending) {
  ScopedArm py_arm("Py", "proceeding");  // the approval tool is offered only when it can run
  push_plan_round();
  EXPECT_EQ(rag_answer_for_wechat_channel(app(), "fp-1", "帮我做计划", {}, "feishu:oc:u1", std::nullopt, std::nullopt),
            Result<std::string>(plan_channel_revision::format_pending_plan_for_channel(plan_, "plan-abc")));
  EXPECT_EQ(requests_json().size(), 1u);
  EXPECT_EQ(trace_named("fp-1", "run_completed").at(0)["summary"], "form_plan terminated");
  EXPECT_EQ(plan_channel_revision::peek_channel_pending_plan("feishu:oc:u1"), "plan-abc");

  server_.push_chat({.content = "好的"});
  ASSERT_TRUE(rag_answer_for_wechat_channel(app(), "fp-2", "确认", {}, "feishu:oc:u1", std::nullopt, std::nullopt));
  const Json next = requests_json().back();
  const std::string user = next["messages"].back()["content"].dump();
  EXPECT_NE(user.find("【IM·待确认计划】本会话已登记 proposed 计划 planId=plan-abc"), std::string::npos) << user;
  bool py = false;
  for (const auto& t : next["tools"]) py = py || t["function"]["name"] == "Py";
  EXPECT_TRUE(py);

}

// A plan call that made no plan (an error, or a result naming no plan the
// store holds) is a tool result like any other: the model goes on.
TEST_F(FormPlanTest, APlanCallThatMadeNoPlanDoesNotEndTheTurn) {
  const std::pair<const char*, const char*> replies[] = {
      {"fp-5", "（invalid arguments: steps 不能为空）"},
      {"fp-6", "（已形成计划 planId=plan-gone，共 1 步。）"},
  };
  for (const auto& [id, reply] : replies) {
    set_plan_reply(reply);
    push_plan_round();
    server_.push_chat({.content = "计划未成，直接回答。"});
    EXPECT_EQ(ask(id, "帮我做计划"), (Json{{"ok", true}, {"value", nullptr}}));
    const Json last = requests_json().back();
    EXPECT_EQ(last["messages"].back()["content"], reply) << id;
    EXPECT_TRUE(trace_named(id, "plan_promoted").empty());
    EXPECT_EQ(trace_named(id, "run_completed").at(0)["summary"], "计划未成，直接回答。") << id;
  }
  EXPECT_EQ(requests_json().size(), 4u);
  EXPECT_EQ(trace_named("fp-5", "tool_call_completed").at(0)["status"], "error");
}

TEST_F(FormPlanTest, ADesktopTurnGetsAnEmptyAnswer) {
  push_plan_round();
  EXPECT_EQ(ask("fp-4", "帮我做计划"), (Json{{"ok", true}, {"value", nullptr}}));
  settle("m-fp4");
  const auto done = events_->named("rag-answer-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].payload.dump(), R"(["fp-4","",false,[],"assistant",[]])");
  EXPECT_EQ(trace_names("fp-4").back(), "run_completed");
  EXPECT_EQ(trace_named("fp-4", "run_completed").at(0)["summary"], "form_plan terminated");
  EXPECT_EQ(requests_json().size(), 1u);
}

TEST_F(ModelLoopTest, ToolCallsInAForcedAnswerAreRecovered) {
  env_.set("KYV_TOOL_REACT_MAX_LOOPS", "8");
  // Near the limit the advisory keeps only the role's wrap-up tools ("Im"
  // for the assistant): the forced answer calls that one.
  offer_also({ai_client::make_tool("Im", "Sends a message.", lookup_schema())});
  std::vector<std::string> sent;
  agent::register_code_arm("Im", [&](const agent::ArmCall& arm) -> agent::ArmResult {
    sent.push_back(arm.args.value("q", std::string()));
    return std::string("Im sent");
  });
  std::atomic<int> n{0};
  const std::string forced = "先发一下：\n```json\n{\"name\":\"Im\",\"arguments\":{\"q\":\"补救\"}}\n```";
  server_.set_default(kChatRoute, [&](const testing::FakeRequest& request) {
    const int i = ++n;
    if (!request.json().contains("tools")) return FakeReply::sse_json(fake::stream_chunks({.content = forced}));
    if (i > 9) return FakeReply::sse_json(fake::stream_chunks({.content = "补救后的回答"}));
    return FakeReply::sse_json(
        fake::stream_chunks({.tool_calls = {{fmt::format("c{}", i), "fs_read", fmt::format(R"({{"q":"{}"}})", i)}}}));
  });
  auto reply = rag_answer_for_wechat_channel(app(), "rc-1", "一直查", {}, "wechat:c:u", std::nullopt, std::nullopt);
  EXPECT_EQ(reply, Result<std::string>("补救后的回答"));
  const auto requests = requests_json();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_FALSE(requests[8].contains("tools"));
  EXPECT_TRUE(requests[9].contains("tools"));
  agent::unregister_code_arm("Im");
  EXPECT_EQ(sent, std::vector<std::string>{"补救"});
  const Json& recovery = requests[9]["messages"];
  EXPECT_EQ(recovery[recovery.size() - 2]["content"], forced);  // the raw forced text as the assistant's
  const std::string last_user = recovery.back()["content"];
  EXPECT_TRUE(last_user.starts_with("【工具执行结果】\n[Im] Im sent")) << last_user;
  EXPECT_EQ(trace_named("rc-1", "tool_call_completed").back()["toolCallId"], "xml-0-Im");
}

}  // namespace
}  // namespace kyv::vector_store
