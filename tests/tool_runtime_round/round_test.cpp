#include "tool_runtime_core/react_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "core/utf8.h"
#include "tool_runtime_core/advisory.h"

namespace kyv::tool_runtime_core {
namespace {

using ai_client::ApiToolCall;

// ---- recording and scripted implementations of the runtime interfaces ----

class RecordingWorklog final : public WorklogSink {
 public:
  void write_metrics(const ToolRunScope&, const ToolCallRecord& record, const SessionTotals& totals) const override {
    std::lock_guard lock(mu_);
    records.push_back(record);
    this->totals.push_back(totals);
  }
  mutable std::mutex mu_;
  mutable std::vector<ToolCallRecord> records;
  mutable std::vector<SessionTotals> totals;
};

class RecordingTrace final : public RuntimeTraceSink {
 public:
  void tool_call_requested(const ToolRunScope&, std::string_view, std::string_view, std::uint32_t,
                           std::string_view call_id, std::string_view, Json shape) const override {
    add(fmt::format("requested {} {}", call_id, dump_compact(shape)));
  }
  void tool_policy_decided(const ToolRunScope&, std::string_view, std::string_view, std::uint32_t,
                           std::string_view call_id, std::string_view, std::string_view policy,
                           std::string_view decision, std::optional<std::string_view> reason) const override {
    add(fmt::format("policy {} {} {} {}", call_id, policy, decision, reason.value_or("-")));
  }
  void tool_call_completed(const ToolRunScope&, std::string_view, std::string_view, std::uint32_t,
                           std::string_view call_id, std::string_view, std::string_view status,
                           std::uint64_t chars) const override {
    add(fmt::format("completed {} {} {}", call_id, status, chars));
  }
  void add(std::string e) const {
    std::lock_guard lock(mu_);
    events.push_back(std::move(e));
  }
  mutable std::mutex mu_;
  mutable std::vector<std::string> events;
};

class FixedWindow final : public WindowProvider {
 public:
  explicit FixedWindow(std::uint64_t w) : w_(w) {}
  std::uint64_t context_window_tokens() const override { return w_; }

 private:
  std::uint64_t w_;
};

// Texts by the default rule; a whole conversation weighs a fixed amount.
class FixedConversationEstimator final : public TokenEstimator {
 public:
  std::uint64_t measure_text(std::string_view text) const override { return DefaultEstimator().measure_text(text); }
  std::uint64_t measure_messages(const Json&) const override { return conversation_tokens; }
  std::uint64_t conversation_tokens = 100;
};

using Script = std::function<ToolOutcome(const Json& arguments, const ToolInvocationContext& context)>;

class ScriptedDispatcher final : public ToolDispatcher {
 public:
  ToolOutcome run(std::string_view name, const Json& arguments, const ToolInvocationContext& context) const override {
    {
      std::lock_guard lock(mu_);
      calls.push_back(std::string(name));
    }
    auto it = scripts.find(std::string(name));
    return it == scripts.end() ? ToolOutcome::plain(fmt::format("ran {}", name)) : it->second(arguments, context);
  }
  std::map<std::string, Script> scripts;
  mutable std::mutex mu_;
  mutable std::vector<std::string> calls;
};

class ScriptedCompressor final : public ContextCompressor {
 public:
  Result<std::string> compress(std::string full) const override {
    received.push_back(std::move(full));
    if (fails) return fail("model down");
    return std::string("short");
  }
  bool fails = false;
  mutable std::vector<std::string> received;
};

Json offered(std::initializer_list<std::string> names) {
  Json tools = Json::array();
  for (const auto& name : names)
    tools.push_back(Json{{"type", "function"},
                         {"function", Json{{"name", name}, {"parameters", Json{{"type", "object"}}}}}});
  return tools;
}

ApiToolCall call(std::string id, std::string name, std::string arguments = "{}") {
  return ApiToolCall{std::move(id), "function", {std::move(name), std::move(arguments)}};
}

class RoundTest : public ::testing::Test {
 protected:
  RoundTest() : dispatcher_(std::make_shared<ScriptedDispatcher>()) {}

  ToolRuntimeContext context() {
    return ToolRuntimeContext{brief_, worklog_, trace_, window_, estimator_, dispatcher_, compressor_};
  }

  void run_round(std::vector<ApiToolCall> calls, std::chrono::milliseconds timeout = kToolTimeout) {
    const ToolRuntimeContext ctx = context();
    run_concurrent_round_collecting(RoundInputs{ctx, AdvisoryThresholds{0.55, 0.7, 0.8, true}, session_, invocation_,
                                                "writer", false, messages_, tools_, calls, threshold_, collected_,
                                                timeout});
  }

  std::vector<std::string> tool_messages() const {
    std::vector<std::string> out;
    for (const Json& m : messages_)
      if (m["role"] == "tool") out.push_back(m["tool_call_id"].get<std::string>() + "=" + m["content"].get<std::string>());
    return out;
  }

  PassthroughArgsBriefBuilder brief_;
  RecordingWorklog worklog_;
  RecordingTrace trace_;
  FixedWindow window_{1'000'000};
  FixedConversationEstimator estimator_;
  std::shared_ptr<ScriptedDispatcher> dispatcher_;
  ScriptedCompressor compressor_;
  ToolSession session_ = ToolSession::for_test();
  ToolInvocationContext invocation_{.request_id = "req-1", .plan_id = "plan-1", .goal = "goal", .step_index = 2};
  Json messages_ = Json::array();
  Json tools_ = offered({"Fr", "Fw", "Ws", "Fk"});
  std::uint64_t threshold_ = 1'000'000;
  RoundCollections collected_;
};

TEST_F(RoundTest, RepeatedCallsWithinAndAcrossRoundsGetTheHintWithoutRunning) {
  run_round({call("a", "Fr", R"({"p":"x"})"), call("b", "Fr", R"( {"p":"x"} )")});
  run_round({call("c", "Fr", R"({"p":"x"})"), call("d", "Ws", R"({"q":"y"})")});

  const std::string hint = duplicate_consecutive_tool_hint("Fr");
  EXPECT_EQ(tool_messages(),
            (std::vector<std::string>{"a=ran Fr", "b=" + hint, "c=" + hint, "d=ran Ws"}));
  EXPECT_EQ(dispatcher_->calls, (std::vector<std::string>{"Fr", "Ws"}));
  ASSERT_EQ(worklog_.records.size(), 4u);
  EXPECT_EQ(worklog_.records[1].status, OutcomeStatus::Duplicate);
  EXPECT_EQ(worklog_.records[2].status, OutcomeStatus::Duplicate);
  EXPECT_EQ(worklog_.records[3].status, OutcomeStatus::Ok);
  EXPECT_EQ(worklog_.totals.back().cumulative_records, 4u);
  EXPECT_EQ(session_.turns, 2u);
  EXPECT_NE(std::find(trace_.events.begin(), trace_.events.end(),
                      "policy b duplicate_consecutive reject_and_nudge duplicate_consecutive"),
            trace_.events.end());
  EXPECT_NE(std::find(trace_.events.begin(), trace_.events.end(),
                      fmt::format("completed b duplicate {}", utf8::char_count(hint))),
            trace_.events.end());
}

TEST_F(RoundTest, RejectedCallsAreAnsweredFirstAndNeverRun) {
  run_round({call("ok1", "Fr"), call("bad", "Zz"), call("raw", "Fw", "[1]")});

  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[0]["tool_call_id"], "bad");
  EXPECT_EQ(messages_[0]["content"], "（tool_call_reliability: 工具 `Zz` 不在本回合白名单内。允许：Fr, Fw, Ws, Fk）");
  EXPECT_EQ(messages_[1]["tool_call_id"], "raw");
  EXPECT_EQ(messages_[2]["tool_call_id"], "ok1");
  EXPECT_EQ(dispatcher_->calls, (std::vector<std::string>{"Fr"}));
  EXPECT_EQ(worklog_.records.size(), 1u);  // rejected calls leave no record
  EXPECT_EQ(trace_.events, (std::vector<std::string>{
                               R"(requested ok1 {"jsonObject":true,"keys":[],"tool":"Fr"})",
                               "policy ok1 role_tool_allowlist allow -",
                               "policy ok1 schema_validation allow -",
                               R"(requested bad {"jsonObject":true,"keys":[],"tool":"Zz"})",
                               "policy bad role_tool_allowlist deny unknown_tool",
                               R"(requested raw {"jsonObject":false,"keys":[],"tool":"Fw"})",
                               "policy raw role_tool_allowlist allow malformed_tool_call",
                               "policy raw schema_validation reject_and_nudge malformed_tool_call",
                               "completed ok1 ok 6",
                           }));
}

TEST_F(RoundTest, ToolPastItsDeadlineYieldsTheTimeOutTextAndItsLateResultIsDropped) {
  std::mutex mu;
  std::condition_variable cv;
  bool returned = false;
  std::atomic<bool> saw_stop{false};
  dispatcher_->scripts["Ws"] = [&](const Json&, const ToolInvocationContext& ctx) {
    saw_stop = ctx.stop.wait_for(std::chrono::seconds(20));  // returns only once the round gives up
    ToolOutcome late = ToolOutcome::plain("late result");
    late.sources = {"late-source"};
    // Notified under the lock: the test may return and destroy `cv` as soon
    // as it sees `returned`.
    std::lock_guard lock(mu);
    returned = true;
    cv.notify_all();
    return late;
  };

  run_round({call("slow", "Ws"), call("fast", "Fr")}, std::chrono::milliseconds(50));

  const std::string timeout_text = "工具执行失败: tool_timeout (tool=Ws, timeout_secs=0)";
  EXPECT_EQ(tool_messages(), (std::vector<std::string>{"slow=" + timeout_text, "fast=ran Fr"}));
  EXPECT_EQ(collected_.failure_lines, (std::vector<std::string>{"Ws: " + timeout_text}));

  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned; }));
  EXPECT_TRUE(saw_stop);
  EXPECT_FALSE(invocation_.stop.cancelled()) << "a call's time limit must not stop the round";
  EXPECT_TRUE(collected_.sources.empty());
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_NE(std::find(trace_.events.begin(), trace_.events.end(),
                      fmt::format("completed slow error {}", utf8::char_count(timeout_text))),
            trace_.events.end());
}

TEST_F(RoundTest, CancellingTheRoundStopsEveryRunningToolAndAnswersWithTheCancelledText) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  int returned = 0;
  std::atomic<int> saw_stop{0};
  const Script blocking = [&](const Json&, const ToolInvocationContext& ctx) {
    {
      std::lock_guard lock(mu);
      ++started;
      cv.notify_all();
    }
    if (ctx.stop.wait_for(std::chrono::seconds(20))) ++saw_stop;
    ToolOutcome late = ToolOutcome::plain("late result");
    late.sources = {"late-source"};
    {
      std::lock_guard lock(mu);
      ++returned;
      cv.notify_all();
    }
    return late;
  };
  dispatcher_->scripts["Ws"] = blocking;
  dispatcher_->scripts["Fr"] = blocking;

  std::thread canceller([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == 2; })) invocation_.stop.cancel();
  });
  run_round({call("a", "Ws"), call("b", "Fr")});
  canceller.join();

  const std::string cancelled(kToolCancelledText);
  EXPECT_EQ(tool_messages(), (std::vector<std::string>{"a=" + cancelled, "b=" + cancelled}));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned == 2; }));
  EXPECT_EQ(saw_stop, 2);
  EXPECT_TRUE(collected_.sources.empty()) << "results after the cancel are dropped";
}

// The round's registration replaced or dropped elsewhere closes its token:
// running tools stop and answer exactly as for a cancel.
TEST_F(RoundTest, ClosingTheRoundTokenStopsRunningToolsLikeACancel) {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool returned = false;
  bool saw_stop = false;
  dispatcher_->scripts["Ws"] = [&](const Json&, const ToolInvocationContext& ctx) {
    {
      std::lock_guard lock(mu);
      started = true;
      cv.notify_all();
    }
    const bool stopped = ctx.stop.wait_for(std::chrono::seconds(20));
    {
      std::lock_guard lock(mu);
      saw_stop = stopped;
      returned = true;
      cv.notify_all();
    }
    return ToolOutcome::plain("late result");
  };
  std::thread closer([&] {
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return started; })) invocation_.stop.close();
  });
  run_round({call("a", "Ws")});
  closer.join();
  EXPECT_EQ(tool_messages(), (std::vector<std::string>{"a=" + std::string(kToolCancelledText)}));
  // The round answers without waiting for the tool; wait for the tool itself.
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return returned; }));
  EXPECT_TRUE(saw_stop);
}

TEST_F(RoundTest, RoundCancelledBeforeItStartsRunsNoTool) {
  invocation_.stop.cancel();
  run_round({call("a", "Ws"), call("b", "Fr")});
  EXPECT_TRUE(dispatcher_->calls.empty());
  const std::string cancelled(kToolCancelledText);
  EXPECT_EQ(tool_messages(), (std::vector<std::string>{"a=" + cancelled, "b=" + cancelled}));
  EXPECT_EQ(session_.records.size(), 2u);
}

TEST_F(RoundTest, EightCallsRunConcurrentlyAndResultsKeepCallOrder) {
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  for (int i = 0; i < 8; ++i)
    dispatcher_->scripts[fmt::format("T{}", i)] = [&, i](const Json&, const ToolInvocationContext&) {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      const bool all = cv.wait_for(lock, std::chrono::seconds(20), [&] { return started == 8; });
      return ToolOutcome::plain(all ? fmt::format("r{}", i) : "not concurrent");
    };
  std::vector<std::string> names;
  std::vector<ApiToolCall> calls;
  for (int i = 7; i >= 0; --i) {
    names.push_back(fmt::format("T{}", i));
    calls.push_back(call(fmt::format("c{}", i), names.back()));
  }
  tools_ = Json::array();
  for (const auto& n : names) tools_.push_back(Json{{"type", "function"}, {"function", Json{{"name", n}}}});

  run_round(calls);

  EXPECT_EQ(tool_messages(), (std::vector<std::string>{"c7=r7", "c6=r6", "c5=r5", "c4=r4", "c3=r3", "c2=r2",
                                                       "c1=r1", "c0=r0"}));
}

TEST_F(RoundTest, LongResultsAreCompressedOnlyAbove2000CharactersAndAboveTheThreshold) {
  struct Case {
    std::size_t chars;
    std::uint64_t conversation;
    bool compressor_fails;
    std::string shown;
    OutcomeStatus status;
  };
  const std::vector<Case> cases = {
      {2000, 500, false, std::string(2000, 'x'), OutcomeStatus::Ok},
      {2001, 500, false, "short", OutcomeStatus::Compressed},
      {2001, 100, false, std::string(2001, 'x'), OutcomeStatus::Ok},  // conversation not above the threshold
      {2001, 500, true, "（工具结果已压缩，摘要生成失败）", OutcomeStatus::Compressed},
  };
  threshold_ = 100;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    estimator_.conversation_tokens = c.conversation;
    compressor_.fails = c.compressor_fails;
    compressor_.received.clear();
    const std::string result(c.chars, 'x');
    dispatcher_->scripts["Fr"] = [&](const Json&, const ToolInvocationContext&) { return ToolOutcome::plain(result); };
    messages_ = Json::array();
    run_round({call(fmt::format("id{}", n), "Fr", fmt::format(R"({{"n":{}}})", n))});
    ++n;
    EXPECT_EQ(messages_.back()["content"], c.shown);
    EXPECT_EQ(worklog_.records.back().status, c.status);
    EXPECT_EQ(worklog_.records.back().result_chars, c.chars);
    EXPECT_EQ(compressor_.received,
              c.status == OutcomeStatus::Compressed ? std::vector<std::string>{result} : std::vector<std::string>{});
  }
}

TEST_F(RoundTest, OutcomeListsMergeWithoutRepeats) {
  dispatcher_->scripts["Fr"] = [](const Json&, const ToolInvocationContext& ctx) {
    ToolOutcome o = ToolOutcome::plain("a");
    o.sources = {"s1", "s2"};
    o.artifacts = {ToolArtifactRef{"kb_file", "a.md", "text/markdown", std::nullopt, "Fw"}};
    EXPECT_EQ(ctx.request_id, "req-1");
    EXPECT_EQ(ctx.plan_id, "plan-1");
    EXPECT_EQ(ctx.step_index, 2u);
    return o;
  };
  dispatcher_->scripts["Ws"] = [](const Json&, const ToolInvocationContext&) {
    ToolOutcome o = ToolOutcome::plain(R"({"ok":false,"error":"boom","stage":"fetch"})");
    o.sources = {"s2", "s3"};
    o.images = {"i1"};
    o.artifacts = {ToolArtifactRef{"kb_file", "a.md", "text/markdown", std::nullopt, "Fw"}};
    return o;
  };
  collected_.sources = {"s0"};
  run_round({call("1", "Fr"), call("2", "Ws")});
  EXPECT_EQ(collected_.sources, (std::vector<std::string>{"s0", "s1", "s2", "s3"}));
  EXPECT_EQ(collected_.images, (std::vector<std::string>{"i1"}));
  EXPECT_EQ(collected_.artifacts.size(), 1u);
  EXPECT_EQ(collected_.failure_lines, (std::vector<std::string>{"Ws: boom (stage=fetch)"}));
}

TEST(ToolResultFailure, Table) {
  const std::string long_text = "工具执行失败: " + std::string(400, 'e');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"ok":false})", "tool_returned_ok_false"},
      {R"( {"ok":false,"error":"  ","stage":""} )", "tool_returned_ok_false"},
      {R"({"ok":false,"error":" bad ","stage":"s1"})", " bad  (stage=s1)"},
      {R"({"ok":true,"error":"x"})", std::nullopt},
      {R"({"ok":"false"})", std::nullopt},
      {"wasm_error:", "wasm_error:"},
      {"  wasm_task_join: gone\n", "wasm_task_join: gone"},
      {"wasm_erro:", std::nullopt},  // 10 bytes
      {"任务注册失败: x", "任务注册失败: x"},
      {long_text, std::string(utf8::prefix_chars(long_text, 300))},
      {"plain result", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(tool_result_failure(text), expected) << text;
}

TEST(ToolCallArgsShape, KeysSortedOnlyForObjects) {
  EXPECT_EQ(dump_compact(tool_call_args_shape("Fw", R"({"c":1,"a":{"z":1},"b":2})")),
            R"({"jsonObject":true,"keys":["a","b","c"],"tool":"Fw"})");
  EXPECT_EQ(dump_compact(tool_call_args_shape("Fw", "[1,2]")), R"({"jsonObject":false,"keys":[],"tool":"Fw"})");
  EXPECT_EQ(dump_compact(tool_call_args_shape("Fw", "not json")), R"({"jsonObject":false,"keys":[],"tool":"Fw"})");
}

// ---- advisories ----

struct TierCase {
  std::uint32_t max_turns;
  std::uint32_t turns;
  std::uint64_t last_input;
  std::uint64_t window;
  std::optional<Tier> tier;  // nothing: no advisory
};

TEST(Advisory, TierByRatioAndRounds) {
  const std::vector<TierCase> cases = {
      {9, 6, 100, 1000, Tier::Warn},   // ⌊18/3⌋ = 6 raises a low ratio to Warn
      {9, 6, 850, 1000, Tier::Hard},   // a Hard ratio stays Hard
      {9, 7, 100, 1000, Tier::Hard},   // m − 2
      {9, 5, 100, 1000, std::nullopt},
      {6, 4, 0, 1000, Tier::Hard},
      {6, 3, 100, 1000, std::nullopt},
      {6, 3, 600, 1000, Tier::Info},
      {5, 5, 100, 1000, std::nullopt},  // five rounds or fewer: the ratio alone
      {5, 4, 720, 1000, Tier::Warn},
      {5, 1, 800, 1000, Tier::Hard},  // exactly at the hard threshold
      {5, 1, 500, 1000, std::nullopt},
      {5, 1, 1, 0, Tier::Hard},  // a window of 0 is read as 1
  };
  for (const TierCase& c : cases) {
    ToolSession session = ToolSession::for_test();
    session.max_turns = c.max_turns;
    session.turns = c.turns;
    session.last_input_tokens = c.last_input;
    auto advisory = build_advisory(kApplicationThresholds, FixedWindow(c.window), session, "writer", false);
    ASSERT_EQ(advisory.has_value(), c.tier.has_value()) << c.max_turns << "/" << c.turns << " " << c.last_input;
    if (advisory) {
      EXPECT_EQ(advisory->tier, *c.tier) << c.max_turns << "/" << c.turns << " " << c.last_input;
    }
  }
  ToolSession session = ToolSession::for_test();
  session.last_input_tokens = 999;
  EXPECT_FALSE(build_advisory(AdvisoryThresholds{0.55, 0.7, 0.8, false}, FixedWindow(1000), session, "w", false));
}

TEST(Advisory, ActionTexts) {
  Advisory info{"writer", 0.555, 1, 8, false, Tier::Info};
  EXPECT_EQ(std::get<AppendToToolResult>(info.action()).text,
            "\n\n（runtime: 上下文已用约 56%；后续工具调用请聚焦关键证据，1–2 轮内完成本步即可。）");
  Advisory warn{"writer", 0.7, 1, 8, false, Tier::Warn};
  EXPECT_EQ(std::get<AppendToToolResult>(warn.action()).text,
            "\n\n（runtime·警告: 上下文已用约 70% 或轮次接近上限；请在 1–2 轮内给出结论，必要时用 Fw/Im 落库后总结。）");
  Advisory hard{"researcher", 0.81, 9, 8, true, Tier::Hard};
  auto wrap = std::get<ForceWrapUp>(hard.action());
  EXPECT_EQ(wrap.text,
            "（runtime·强制收尾）上下文已达约 81%、剩余轮次约 0。请基于现有信息直接给出最终结论；如需写盘请用 Fw/Im "
            "后总结，本轮工具表已限制为收尾工具，请勿调用其他工具。");
  EXPECT_EQ(wrap.finalizers, (finalizers::FinalizerSet{"Im", "Px"}));
  hard.turn = 5;
  EXPECT_NE(std::get<ForceWrapUp>(hard.action()).text.find("剩余轮次约 3。"), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Advisory{"w", 0.1, 0, 8, false, Tier::None}.action()));
}

TEST(Advisory, ForceWrapUpForTheWriterKeepsFwAndFkInTheirOrder) {
  Json tools = offered({"Fk", "Fr", "Ws", "Fw"});
  Json messages = Json::array({Json{{"role", "tool"}, {"content", "r"}, {"tool_call_id", "1"}}});
  Advisory hard{"writer", 0.9, 2, 8, false, Tier::Hard};
  apply_advisory_action(hard.action(), messages, tools);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0]["function"]["name"], "Fk");
  EXPECT_EQ(tools[1]["function"]["name"], "Fw");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1]["role"], "user");
  EXPECT_EQ(messages[1]["content"], std::get<ForceWrapUp>(hard.action()).text);
}

TEST(Advisory, AppendGoesOnlyIntoATrailingPlainToolMessage) {
  Advisory info{"writer", 0.6, 1, 8, false, Tier::Info};
  const std::string note = std::get<AppendToToolResult>(info.action()).text;
  Json tools = offered({"Fr"});

  Json messages = Json::array({Json{{"role", "tool"}, {"content", "r"}, {"tool_call_id", "1"}}});
  apply_advisory_action(info.action(), messages, tools);
  EXPECT_EQ(messages[0]["content"], "r" + note);

  Json not_tool = Json::array({Json{{"role", "assistant"}, {"content", "a"}}});
  const Json before = not_tool;
  apply_advisory_action(info.action(), not_tool, tools);
  EXPECT_EQ(not_tool, before);
  EXPECT_EQ(tools, offered({"Fr"}));
}

TEST_F(RoundTest, RoundEndsWithTheAdvisoryFromTheConversationEstimate) {
  estimator_.conversation_tokens = 900'000;  // 90% of the window
  run_round({call("1", "Fr"), call("2", "Ws")});
  EXPECT_EQ(session_.last_input_tokens, 900'000u);
  EXPECT_EQ(tools_, offered({"Fw", "Fk"}));
  EXPECT_EQ(messages_.back()["role"], "user");
}

}  // namespace
}  // namespace kyv::tool_runtime_core
