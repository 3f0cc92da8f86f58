#include "tool_runtime/continuation.h"

#include <cmath>

#include "ai_client/token_estimate.h"
#include "ai_config/limits.h"
#include "core/utf8.h"
#include "doc_store/settings.h"
#include "doc_store/startup.h"
#include "fixture.h"

namespace kyv::tool_runtime_round_testing {
namespace {

namespace ac = agent_continuation;
namespace fake = kyv::testing::chat;
using kyv::testing::FakeReply;
using kyv::testing::kChatRoute;

// The test keeps its own copy of the text, so a change to what the code sends
// is caught byte for byte.
constexpr std::string_view kHandoffSystemText =
    "你是「单智能体续跑」交接助手。用户会给你一段智能体与工具交互的摘录。\n"
    "请输出**唯一一段 JSON**（不要 markdown 代码围栏），字段：\n"
    "\"summary\"：字符串，已确认的事实与结论；\n"
    "\"open_questions\"：字符串数组，尚未解决或待验证的点；\n"
    "\"next_actions\"：字符串数组，建议下一步动作；\n"
    "\"partial_outputs\"：字符串，已产出的草稿、路径或半成品说明（可为空字符串）。\n"
    "只输出 JSON，不要其他文字。";

std::string repeat(std::string_view unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// One system message whose transcript is exactly `chars` characters long.
Json transcript_of(std::size_t chars, std::string_view unit = "a") {
  return Json::array({Json{{"role", "system"}, {"content", repeat(unit, chars - 9)}}});  // "[system]\n" is 9
}

class ContinuationTest : public AppFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(states_.manage<doc_store::AppState>(std::make_shared<doc_store::AppState>()));
    auto r = doc_store::init_app_data(app());
    ASSERT_TRUE(r) << r.error();
  }
};

TEST(ContinuationSwitches, EnvironmentTable) {
  kyv::testing::TempEnv env;
  const std::vector<std::pair<std::optional<std::string>, bool>> enabled = {
      {std::nullopt, true}, {"", true}, {"maybe", true}, {" OFF ", false}, {"0", false}, {"False", false}};
  for (const auto& [value, expected] : enabled) {
    env.set("KYV_AGENT_CONTINUATION_ENABLED", value);
    EXPECT_EQ(ac::continuation_enabled_from_env(), expected) << value.value_or("<unset>");
  }
  const std::vector<std::pair<std::optional<std::string>, double>> ratios = {
      {std::nullopt, 0.85}, {"0.2", 0.5}, {" 2 ", 0.95}, {"abc", 0.85}, {"0.6", 0.6}, {"0x1p-1", 0.85}};
  for (const auto& [value, expected] : ratios) {
    env.set("KYV_AGENT_CONTINUATION_PRESSURE_RATIO", value);
    EXPECT_DOUBLE_EQ(ac::pressure_ratio_from_env(), expected) << value.value_or("<unset>");
  }
  env.set("KYV_AGENT_CONTINUATION_PRESSURE_RATIO", "NaN");
  EXPECT_TRUE(std::isnan(ac::pressure_ratio_from_env()));
  EXPECT_EQ(ac::handoff_threshold(128000, ac::pressure_ratio_from_env()), 0u);
  EXPECT_EQ(ac::handoff_threshold(128000, 0.85), 108800u);
  EXPECT_EQ(ac::transcript_limit(8000), 4000u);
  EXPECT_EQ(ac::transcript_limit(128000), 53760u);
}

TEST_F(ContinuationTest, HandoffStartsOnlyAboveTheThreshold) {
  env_.set("KYV_AGENT_CONTINUATION_PRESSURE_RATIO", "0.5");
  const std::uint64_t threshold =
      ai_config::get_context_window_chars_for_capability(app(), ai_client::AiCapability::Chat) / 2;
  // Texts whose estimate lands exactly on the threshold and one token above it.
  std::optional<Json> at, above;
  for (std::size_t n = 4 * threshold - 16; n < 4 * threshold + 16; ++n) {
    Json messages = Json::array({Json{{"role", "user"}, {"content", std::string(n, 'a')}}});
    const auto estimate = ai_client::estimate_messages_input_tokens(messages);
    if (estimate == threshold && !at) at = messages;
    if (estimate == threshold + 1 && !above) above = messages;
  }
  ASSERT_TRUE(at && above);
  EXPECT_FALSE(ac::should_run_handoff(app(), *at));
  EXPECT_TRUE(ac::should_run_handoff(app(), *above));
  env_.set("KYV_AGENT_CONTINUATION_ENABLED", "off");
  EXPECT_FALSE(ac::should_run_handoff(app(), *above));
}

TEST(Flatten, RenderingAndCutting) {
  Json parts = Json::array({Json{{"role", "user"},
                                 {"content", Json::array({Json{{"type", "text"}, {"text", "look"}},
                                                          Json{{"type", "image_url"},
                                                               {"image_url", Json{{"url", std::string(100, 'u')}}}}})}},
                            Json{{"role", "assistant"},
                                 {"content", nullptr},
                                 {"tool_calls", Json::array({Json{{"id", "1"},
                                                                  {"type", "function"},
                                                                  {"function", Json{{"name", "Fr"},
                                                                                    {"arguments", "{}"}}}}})}},
                            Json{{"role", "tool"}, {"content", "result"}, {"tool_call_id", "1"}},
                            Json{{"role", "developer"}, {"content", "hidden"}}});
  EXPECT_EQ(ac::flatten_messages_for_handoff(parts, 4000),
            "[user]\nlook\n[图片:100]\n\n---\n[assistant]\n[tool_call Fr]\n{}\n\n---\n[tool_result]\nresult\n---\n");

  const std::string short_cut = ac::flatten_messages_for_handoff(transcript_of(4500), 4000);
  EXPECT_EQ(short_cut, "[system]\n" + std::string(3991, 'a') + "\n\n...[中间已省略 500 字]...\n\n");

  const std::string long_cut = ac::flatten_messages_for_handoff(transcript_of(60000), 53760);
  EXPECT_NE(long_cut.find("\n\n...[中间已省略 6320 字]...\n\n"), std::string::npos);
  EXPECT_EQ(long_cut.size() - long_cut.find("字]...\n\n") - std::string_view("字]...\n\n").size(), 49680u);

  const Json chinese = transcript_of(5000, "字");
  EXPECT_EQ(utf8::char_count(ac::flatten_messages_for_handoff(chinese, 14000)), 5000u);
}

TEST(Normalize, FencesAreStripped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"```json\n{\"summary\":\"s\"}\n```", "{\"summary\":\"s\"}"},
      {"  ```\n{\"a\":1}\n```  ", "{\"a\":1}"},
      {"  plain answer \n", "plain answer"},
      {"{\"a\":1}\n```\ntrailing words", "{\"a\":1}"},
      {"", ""},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(ac::normalize_handoff_output(answer), expected) << answer;
}

TEST(Rebuild, MediaPreservedAndMessagesBuilt) {
  auto media = [](std::string id) {
    return Json{{"role", "user"},
                {"content", Json::array({Json{{"type", "image_url"}, {"image_url", Json{{"url", id}}}}})}};
  };
  Json messages = Json::array({media("m1"), Json{{"role", "user"}, {"content", "plain"}}, media("m2"), media("m3"),
                               media("m4"), media("m5")});
  Json kept = ac::preserve_recent_media_messages(messages, 4);
  ASSERT_EQ(kept.size(), 4u);
  EXPECT_EQ(kept[0], media("m2"));
  EXPECT_EQ(kept[3], media("m5"));

  Json plan = ac::rebuild_plan_step_messages(Json{{"role", "system"}, {"content", "S"}}, " 写第三章 ", 3, " {h} ");
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[1]["content"],
            "写第三章\n\n【单智能体续跑 第 3 世】以下为前序轮次压缩交接（JSON 或摘要），请在此基础上继续完成本步目标，"
            "可继续调用工具。\n{h}");
}

TEST(RequestFileStem, KeepsLettersDigitsAndDashes) {
  EXPECT_EQ(ac::request_file_stem("abc/12:x"), "abc_12_x");
  EXPECT_EQ(ac::request_file_stem("请求-7 b"), "请求-7_b");
}

TEST_F(ContinuationTest, RagHandoffSendsTheSystemTextAndAppendsBothLines) {
  server_.push_chat(fake::Completion{.content = "```json\n{\"summary\":\"已完成\"}\n```"});
  Json image = Json{{"role", "user"},
                    {"content", Json::array({Json{{"type", "image_url"}, {"image_url", Json{{"url", "data:x"}}}}})}};
  Json messages = Json::array({Json{{"role", "system"}, {"content", "SYS"}}, image,
                               Json{{"role", "assistant"}, {"content", "thinking"}}});

  auto rebuilt = ac::run_handoff_and_rebuild_rag(app(), Json{{"role", "system"}, {"content", "SYS"}}, " 问题？ ", {},
                                                 messages, "req/1", std::string("s1"), 2);
  ASSERT_TRUE(rebuilt) << rebuilt.error();

  auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 1u);
  Json sent = requests[0].json()["messages"];
  EXPECT_EQ(sent[0]["content"].get<std::string>().size(), 509u);
  EXPECT_EQ(sent[0]["content"], kHandoffSystemText);
  EXPECT_EQ(sent[1]["content"], "任务说明：\n当前为 RAG 对话。用户问题摘要： 问题？\n\n对话与工具摘录：\n" +
                                    ac::flatten_messages_for_handoff(messages, 4000));

  ASSERT_EQ(rebuilt->size(), 3u);
  EXPECT_EQ((*rebuilt)[1], image);
  EXPECT_EQ((*rebuilt)[2]["content"],
            "【单智能体续跑 第 2 世】以下为前序对话与工具过程的压缩交接。请在此基础上继续回答。\n\n{\"summary\":\"已完成\"}"
            "\n\n【当前用户问题】\n问题？");

  const auto file = env_.app_data() / "agent-continuation" / "rag" / "req_1.jsonl";
  EXPECT_EQ(kyv::testing::read_file(file),
            R"({"kind":"handoff","request_id":"req/1","generation":2,"plan_id":null,"step_index":null,)"
            R"("session_id":"s1","handoff_chars":23})" "\n"
            R"({"handoff":"{\"summary\":\"已完成\"}"})" "\n");
}

TEST_F(ContinuationTest, TheExcerptOfALongRunKeepsItsNewestMessages) {
  // The default chat window allows far more than the 14,000 characters sent.
  ASSERT_GT(ac::transcript_limit(ai_config::get_context_window_chars_for_capability(app(), ai_client::AiCapability::Chat)),
            14000u);
  server_.push_chat(fake::Completion{.content = "{}"});
  Json messages = transcript_of(40000);
  messages.push_back(Json{{"role", "assistant"}, {"content", "NEWEST STEP"}});
  ASSERT_TRUE(ac::run_handoff_and_rebuild_plan_step(app(), Json{{"role", "system"}, {"content", "S"}}, "step",
                                                    messages, "r", "plan", 1, 2));
  const auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 1u);
  const std::string sent = requests[0].json()["messages"][1]["content"];
  EXPECT_NE(sent.find("\n---\n[assistant]\nNEWEST STEP"), std::string::npos) << sent.substr(sent.size() - 100);
  EXPECT_TRUE(sent.ends_with(ac::flatten_messages_for_handoff(messages, 14000)));
}

TEST_F(ContinuationTest, FailedModelCallLogsNothing) {
  server_.set_default(kChatRoute, FakeReply::error(500, "down"));
  auto rebuilt = ac::run_handoff_and_rebuild_plan_step(app(), Json{{"role", "system"}, {"content", "S"}}, "step",
                                                       Json::array(), "r", "plan", 1, 2);
  EXPECT_FALSE(rebuilt);
  EXPECT_FALSE(std::filesystem::exists(env_.app_data() / "agent-continuation"));
}

TEST_F(ContinuationTest, PlanStepEventWithoutAStepDirectoryIsOnlyPrinted) {
  ::testing::internal::CaptureStderr();
  ac::log_handoff_event(app(), "r-1", 3, std::string_view("plan-1"), 4u, std::nullopt, "h");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            R"([agent_continuation] {"kind":"handoff","request_id":"r-1","generation":3,"plan_id":"plan-1",)"
            R"("step_index":4,"session_id":null,"handoff_chars":1})" "\n");
  EXPECT_FALSE(std::filesystem::exists(env_.app_data() / "agent-continuation"));
}

TEST_F(ContinuationTest, OutputContinuationSetting) {
  EXPECT_TRUE(output_length_continuation::is_output_continuation_enabled(app()));
  const std::vector<std::pair<std::string, bool>> cases = {{" False ", false}, {"OFF", false}, {"1", true},
                                                           {"yes", true},       {"", true}};
  for (const auto& [stored, expected] : cases) {
    ASSERT_TRUE(doc_store::config_set(app(), "agent_output_continuation_enabled", stored));
    EXPECT_EQ(output_length_continuation::is_output_continuation_enabled(app()), expected) << stored;
  }
}

}  // namespace
}  // namespace kyv::tool_runtime_round_testing
