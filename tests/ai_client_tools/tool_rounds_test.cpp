// Tool rounds against the fake model server: streamed tool-call assembly,
// the fallbacks to the blocking round, golden request bodies, the respond
// finaliser, retries, events and cancellation.
#include <gtest/gtest.h>

#include <future>

#include "ai_client/tool_round_settings.h"
#include "ai_client/tool_rounds.h"
#include "ai_client/voice_interrupt.h"
#include "support/chat_client_fixture.h"
#include "support/temp_env.h"

namespace kyv::ai_client {
namespace {

using testing::FakeReply;
using testing::kChatRoute;
namespace fake = testing::chat;

class ToolRoundTest : public testing::ChatClientTest {
 protected:
  void SetUp() override {
    env_.set("KYV_CHAT_TOOLS_USE_STREAMING", std::nullopt);
    env_.set("KYV_CHAT_RESPOND_FINALIZER", std::nullopt);
    ASSERT_NO_FATAL_FAILURE(ChatClientTest::SetUp());
    install_text_tool_call_parser();
  }
  void TearDown() override { set_text_tool_call_parser(nullptr); }

  std::string shown_chunks() {
    std::string out;
    for (const auto& e : events())
      if (e.name == "rag-answer-chunk") out += e.payload[1].get<std::string>();
    return out;
  }

  // Runs round() on a thread of its own.
  std::future<Result<ChatWithToolsResult>> start_round() {
    return std::async(std::launch::async, [this] { return chat_with_tools_stream(app(), round()); });
  }
  // Cancels round() once its first request has reached the server.
  void cancel_once_sent() {
    ASSERT_TRUE(server_.wait_for_requests(1));
    cancels_->cancel("req-1");
  }

  // The round ended as cancelled, with exactly one terminal event, saying so.
  void expect_cancelled(const Result<ChatWithToolsResult>& result) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "cancelled");
    auto terminal = terminal_events();
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0].name, "rag-answer-cancelled");
  }

  // True when the request id is still registered: a cancel is only recorded
  // for a registered (or in-flight) id.
  bool still_registered(const std::string& id) {
    cancels_->cancel(id);
    bool registered = cancels_->cancel_pending(id);
    cancels_->release_request(id);
    return registered;
  }

  static ToolRound round(std::string id = "req-1") {
    ToolRound r;
    r.request_id = std::move(id);
    r.messages = Json::array({Json{{"role", "system"}, {"content", "sys"}},
                              Json{{"role", "user"}, {"content", "看这张[图片]"}}});
    r.tools = {make_tool("fs_read", "Read a file",
                         SortedJson{{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}})};
    return r;
  }

  static Json chunk(Json delta, std::optional<std::string> finish = std::nullopt) {
    Json choice = {{"index", 0}, {"delta", std::move(delta)}};
    choice["finish_reason"] = finish ? Json(*finish) : Json(nullptr);
    return Json{{"id", "c"}, {"object", "chat.completion.chunk"}, {"created", 1}, {"model", "fake-model"},
                {"choices", Json::array({choice})}};
  }

  // Two calls whose argument pieces arrive interleaved, over many chunks.
  static std::vector<Json> two_interleaved_calls() {
    auto a = fake::tool_call_deltas(0, {"call_a", "fs_read", R"({"path": "笔记/a.md", "limit": 5})"}, 6);
    auto b = fake::tool_call_deltas(1, {"call_b", "web_search", R"({"q": "天气"})"}, 4);
    std::vector<Json> out = {chunk({{"role", "assistant"}, {"content", ""}}), fake::content_delta("我先查一下。")};
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
      if (i < a.size()) out.push_back(a[i]);
      if (i < b.size()) out.push_back(b[i]);
    }
    out.push_back(fake::finish_chunk("tool_calls"));
    out.push_back(fake::usage_chunk({.prompt_tokens = 321, .completion_tokens = 9}));
    return out;
  }

  static std::vector<ApiToolCall> expected_two_calls() {
    return {ApiToolCall{"call_a", "function", {"fs_read", R"({"limit":5,"path":"笔记/a.md"})"}},
            ApiToolCall{"call_b", "function", {"web_search", R"({"q":"天气"})"}}};
  }

  testing::TempEnv env_;
};

TEST_F(ToolRoundTest, StreamedCallsSplitOverManyChunksComeBackWholeInOrder) {
  server_.push(kChatRoute, FakeReply::sse_json(two_interleaved_calls()));
  auto result = chat_with_tools_stream(app(), round());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->tool_calls());
  EXPECT_EQ(result->tool_calls()->tool_calls, expected_two_calls());
  EXPECT_EQ(result->tool_calls()->prompt_tokens, 321u);

  // The text beside the calls was shown while it arrived; the round itself
  // ends without a terminal event and stays registered for the next round.
  EXPECT_EQ(shown_chunks(), "我先查一下。");
  EXPECT_TRUE(terminal_events().empty());
  EXPECT_TRUE(still_registered("req-1"));
}

TEST_F(ToolRoundTest, FallbackToTheBlockingRoundReturnsTheSameCalls) {
  fake::Completion blocking_reply{.tool_calls = {{"call_a", "fs_read", R"({"path": "笔记/a.md", "limit": 5})"},
                                                 {"call_b", "web_search", R"({"q": "天气"})"}}};
  struct Case {
    const char* label;
    std::optional<std::string> streaming_switch;
    bool broken_stream_first;
    std::vector<bool> stream_flags;  // of the requests sent
  };
  const std::vector<Case> cases = {
      {"switched off", "  Off ", false, {false}},
      {"broken streamed arguments", "maybe", true, {true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    server_.clear_requests();
    env_.set("KYV_CHAT_TOOLS_USE_STREAMING", c.streaming_switch);
    if (c.broken_stream_first) {
      auto broken = fake::tool_call_deltas(0, {"call_x", "fs_read", R"({"path": "a.md)"}, 2);
      broken.push_back(fake::finish_chunk("tool_calls"));
      server_.push(kChatRoute, FakeReply::sse_json(broken));
    }
    server_.push_chat(blocking_reply);

    auto result = chat_with_tools_stream(app(), round());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->tool_calls());
    EXPECT_EQ(result->tool_calls()->tool_calls, expected_two_calls());
    auto requests = server_.requests(kChatRoute);
    ASSERT_EQ(requests.size(), c.stream_flags.size());
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].json()["stream"], c.stream_flags[i]) << i;
    EXPECT_TRUE(terminal_events().empty());
  }
}

TEST_F(ToolRoundTest, GoldenRequestBodies) {
  env_.set("KYV_CHAT_RESPOND_FINALIZER", "1");
  const std::string tools =
      R"("tools":[{"function":{"description":"Read a file","name":"fs_read","parameters":{"properties":{"path":{"type":"string"}},"type":"object"}},"type":"function"},)"
      R"({"function":{"description":"当你已完成所有必要工具调用、需要向用户给出最终回答时，调用此工具并传入 message。不要在仍需调用其他工具时使用 respond。","name":"respond",)"
      R"("parameters":{"additionalProperties":false,"properties":{"message":{"description":"给用户的最终回答正文（Markdown 可）","type":"string"}},"required":["message"],"type":"object"}},"type":"function"}])";
  const std::string head =
      R"({"max_tokens":1000,"messages":[{"content":"sys","role":"system"},{"content":"看这张<inline_image>","role":"user"}],"model":"fake-model",)";

  server_.push_chat(fake::Completion{.content = "好"});
  ASSERT_TRUE(chat_with_tools_stream(app(), round()));
  env_.set("KYV_CHAT_TOOLS_USE_STREAMING", "false");
  server_.push_chat(fake::Completion{.content = "好"});
  ASSERT_TRUE(chat_with_tools_stream(app(), round()));

  auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, head + R"("stream":true,)" + tools + "}");
  EXPECT_EQ(requests[1].body, head + R"("stream":false,)" + tools + "}");
}

TEST_F(ToolRoundTest, EmptyToolListIsStillSent) {
  ToolRound r = round();
  r.tools.clear();
  server_.push_chat(fake::Completion{.content = "好"});
  ASSERT_TRUE(chat_with_tools_stream(app(), std::move(r)));
  EXPECT_EQ(server_.requests(kChatRoute).at(0).json()["tools"], Json::array());
}

TEST_F(ToolRoundTest, TextAnswerEndsWithOneDoneEventAndReleasesTheRequest) {
  server_.push_chat(fake::Completion{.content = "<think>先想想</think>答案是 42", .stream_pieces = 7});
  ToolRound r = round();
  r.sources = Json::array({Json{{"id", 1}}});
  r.reply_role = "writer";
  auto result = chat_with_tools_stream(app(), std::move(r));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->text());
  EXPECT_EQ(*result->text(), (ChatWithToolsResult::Text{"答案是 42", CompletionFinishReason::Stop}));

  auto terminal = terminal_events();
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].name, "rag-answer-done");
  EXPECT_EQ(terminal[0].payload,
            Json::array({"req-1", "答案是 42", false, Json::array({Json{{"id", 1}}}), "writer", Json::array(), "先想想"}));
  EXPECT_FALSE(still_registered("req-1"));
}

TEST_F(ToolRoundTest, TextToolCallsGoBackToTheCallerWithoutAnEvent) {
  const std::string content = R"(我来读。<tool_call>{"name": "fs_read", "arguments": {"path": "a.md"}}</tool_call>)";
  for (bool streaming : {true, false}) {
    SCOPED_TRACE(streaming ? "streamed" : "blocking");
    env_.set("KYV_CHAT_TOOLS_USE_STREAMING", streaming ? "on" : "off");
    clear_events();
    server_.push_chat(fake::Completion{.content = "<think>x</think>" + content});
    auto result = chat_with_tools_stream(app(), round());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->text());
    EXPECT_EQ(result->text()->text, content);
    EXPECT_EQ(shown_chunks(), streaming ? "我来读。" : "");  // the markup never shows
    EXPECT_TRUE(terminal_events().empty());
    EXPECT_FALSE(still_registered("req-1"));
  }
}

// The installed parser decides which streamed answers go back to the caller
// as text: a "<tool_call>" block always, a bare call object only with the
// switch on (by default it is an ordinary answer, however call-like).
TEST_F(ToolRoundTest, InstalledParserDecidesWhichAnswersHoldTextToolCalls) {
  ToolRound offered = round();
  offered.tools.push_back(make_tool("Ka", "Search", SortedJson{{"type", "object"}}));
  const std::string tagged = R"(查一下。<tool_call>{"name": "Ka", "arguments": {"q": "x"}}</tool_call>)";
  const std::string bare = R"({"name":"Ka","arguments":{"q":"x"}})";
  struct Case {
    const char* label;
    std::string content;
    std::optional<std::string> bare_switch;
    bool for_parser;
  };
  const std::vector<Case> cases = {
      {"tool_call block", tagged, std::nullopt, true},
      {"bare object, switch unset", bare, std::nullopt, false},
      {"bare object, switch on", bare, "1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    env_.set("KYV_TEXT_TOOL_CALLS_BARE_JSON", c.bare_switch);
    clear_events();
    server_.push_chat(fake::Completion{.content = c.content});
    auto result = chat_with_tools_stream(app(), offered);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->text());
    EXPECT_EQ(result->text()->text, c.content);
    EXPECT_EQ(server_.requests(kChatRoute).back().json()["stream"], true);
    auto terminal = terminal_events();
    if (c.for_parser) {
      EXPECT_TRUE(terminal.empty());
    } else {
      ASSERT_EQ(terminal.size(), 1u);
      EXPECT_EQ(terminal[0].name, "rag-answer-done");
      EXPECT_EQ(terminal[0].payload[1], c.content);
    }
  }
}

TEST_F(ToolRoundTest, RespondCallIsTheFinalAnswer) {
  env_.set("KYV_CHAT_RESPOND_FINALIZER", "on");
  // No finish reason in the stream: a respond answer then counts as stopped.
  auto pieces = fake::tool_call_deltas(0, {"call_r", "respond", R"({"message": " 最终答案 "})"}, 3);
  server_.push(kChatRoute, FakeReply::sse_json(pieces));
  auto result = chat_with_tools_stream(app(), round());
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->text());
  EXPECT_EQ(*result->text(), (ChatWithToolsResult::Text{" 最终答案 ", CompletionFinishReason::Stop}));
  auto terminal = terminal_events();
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].payload,
            Json::array({"req-1", " 最终答案 ", false, Json::array(), nullptr, Json::array(), ""}));
  EXPECT_FALSE(still_registered("req-1"));

  // Blocking: the same call beside another tool's call is dropped.
  env_.set("KYV_CHAT_TOOLS_USE_STREAMING", "0");
  server_.push_chat(fake::Completion{.tool_calls = {{"call_r", "respond", R"({"message":"x"})"},
                                                    {"call_s", "web_search", R"({"q":"y"})"}}});
  auto mixed = chat_with_tools_stream(app(), round("req-2"));
  ASSERT_TRUE(mixed && mixed->tool_calls());
  EXPECT_EQ(mixed->tool_calls()->tool_calls,
            (std::vector<ApiToolCall>{{"call_s", "function", {"web_search", R"({"q":"y"})"}}}));
}

TEST_F(ToolRoundTest, PlaceholderOnlyAnswerIsRetriedOnceWithoutStreamingWhenStopped) {
  struct Case {
    const char* finish;
    size_t requests;
    std::string answer;
  };
  for (const Case& c : std::vector<Case>{{"stop", 2, "重新回答"}, {"length", 1, "[图片]"}}) {
    SCOPED_TRACE(c.finish);
    server_.clear_requests();
    server_.push(kChatRoute, FakeReply::sse_json({fake::content_delta("[图片]"), fake::finish_chunk(c.finish)}));
    server_.push_chat(fake::Completion{.content = "重新回答"});
    auto result = chat_with_tools_stream(app(), round());
    ASSERT_TRUE(result && result->text());
    EXPECT_EQ(result->text()->text, c.answer);
    EXPECT_EQ(server_.requests(kChatRoute).size(), c.requests);
    server_.set_default(kChatRoute, FakeReply::error(500, "unused"));
  }
}

TEST_F(ToolRoundTest, BlockingRoundRetriesRetriableFailuresOnly) {
  env_.set("KYV_CHAT_TOOLS_USE_STREAMING", "off");
  routes_->policy.max_retries = 2;
  struct Case {
    int status;
    size_t requests;
  };
  for (const Case& c : std::vector<Case>{{503, 3}, {400, 1}}) {
    SCOPED_TRACE(c.status);
    server_.clear_requests();
    clear_events();
    for (int i = 0; i < 3; ++i) server_.push(kChatRoute, FakeReply::error(c.status, "busy", "server_error"));
    auto result = chat_with_tools_stream(app(), round());
    ASSERT_FALSE(result);
    // The gateway's own answer follows the text, as on the streamed path.
    EXPECT_EQ(result.error(),
              fmt::format("chat/completions HTTP {0}: busy (type: server_error)\n\n"
                          "--- 网关响应 HTTP {0}（截断，见设置 httpRetry.clientErrorBodyMaxChars）---\n"
                          R"({{"error":{{"message":"busy","type":"server_error","code":null}}}})",
                          c.status));
    EXPECT_EQ(server_.requests(kChatRoute).size(), c.requests);
    auto terminal = terminal_events();
    ASSERT_EQ(terminal.size(), 1u);
    EXPECT_EQ(terminal[0].payload, Json::array({"req-1", result.error()}));
    EXPECT_FALSE(still_registered("req-1"));
    server_.set_default(kChatRoute, FakeReply::error(500, "unused"));
  }
}

TEST_F(ToolRoundTest, CancelRecordedBeforeTheRoundSendsNothing) {
  for (const char* streaming : {"on", "off"}) {
    SCOPED_TRACE(streaming);
    env_.set("KYV_CHAT_TOOLS_USE_STREAMING", streaming);
    clear_events();
    cancels_->mark_in_flight("req-1");
    cancels_->cancel("req-1");
    auto result = chat_with_tools_stream(app(), round());
    ASSERT_NO_FATAL_FAILURE(expect_cancelled(result));
    EXPECT_TRUE(server_.requests(kChatRoute).empty());
    EXPECT_EQ(terminal_events()[0].payload, Json("req-1"));
    cancels_->release_request("req-1");
  }
}

TEST_F(ToolRoundTest, CancelWhileTheBlockingRequestIsOutEndsTheRound) {
  env_.set("KYV_CHAT_TOOLS_USE_STREAMING", "off");
  std::promise<void> release;
  auto released = release.get_future().share();
  server_.push(kChatRoute, [released](const testing::FakeRequest&) {
    released.wait();
    return FakeReply::json(fake::completion_json({.content = "too late"}));
  });
  auto running = start_round();
  ASSERT_NO_FATAL_FAILURE(cancel_once_sent());
  auto result = running.get();
  release.set_value();
  expect_cancelled(result);
}

// The cancel aborts the transfer itself: the round ends while the server is
// still holding back its reply, and nothing is sent again.
TEST_F(ToolRoundTest, CancelAbortsTheBlockingTransferAtOnce) {
  env_.set("KYV_CHAT_TOOLS_USE_STREAMING", "off");
  FakeReply late = FakeReply::json(fake::completion_json({.content = "too late"}));
  late.headers_delay = std::chrono::seconds(60);
  server_.push(kChatRoute, late);
  auto running = start_round();
  ASSERT_NO_FATAL_FAILURE(cancel_once_sent());
  // Far below the reply's delay: a request left running would hold the round.
  ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto result = running.get();
  expect_cancelled(result);
  EXPECT_EQ(server_.requests(kChatRoute).size(), 1u);
}

// The cancel lands while the first request is out or during the minute of
// back-off after it; either way the round ends at once without a retry.
TEST_F(ToolRoundTest, CancelWhileRetryingSendsNoFurtherRequest) {
  env_.set("KYV_CHAT_TOOLS_USE_STREAMING", "off");
  routes_->policy.initial_backoff_ms = 60'000;
  routes_->policy.max_backoff_ms = 60'000;
  server_.set_default(kChatRoute, FakeReply::error(503, "busy", "server_error"));
  auto running = start_round();
  ASSERT_NO_FATAL_FAILURE(cancel_once_sent());
  auto result = running.get();
  expect_cancelled(result);
  EXPECT_EQ(server_.requests(kChatRoute).size(), 1u);
}

TEST_F(ToolRoundTest, CancelWhileStreamingEndsTheRound) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto reply = FakeReply::sse_json({fake::content_delta("一半"), fake::content_delta("另一半"), fake::finish_chunk("stop")});
  reply.before_chunk = [released](size_t index) {
    if (index == 1) released.wait();
  };
  server_.push(kChatRoute, std::move(reply));
  auto running = start_round();
  ASSERT_NO_FATAL_FAILURE(cancel_once_sent());
  auto result = running.get();
  release.set_value();
  expect_cancelled(result);
}

// A round whose registration is taken over or dropped elsewhere ends at once
// as cancelled, streamed or blocking, and leaves the new registration alone.
TEST_F(ToolRoundTest, RegistrationReplacedOrRemovedElsewhereEndsTheRoundAsCancelled) {
  struct Case {
    const char* name;
    bool streaming;
    bool replace;  // register the id again; otherwise unregister it
  };
  const Case cases[] = {{"streamed, registered again", true, true},
                        {"streamed, unregistered", true, false},
                        {"blocking, registered again", false, true},
                        {"blocking, unregistered", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("KYV_CHAT_TOOLS_USE_STREAMING", c.streaming ? std::nullopt : std::optional<std::string>("off"));
    clear_events();
    server_.clear_requests();
    FakeReply held = c.streaming ? FakeReply::sse_json({fake::content_delta("太晚"), fake::finish_chunk("stop")})
                                 : FakeReply::json(fake::completion_json({.content = "too late"}));
    // Far beyond the test's wait: a round left running would hold it.
    if (c.streaming) {
      held.chunk_delay = std::chrono::seconds(60);
    } else {
      held.headers_delay = std::chrono::seconds(60);
    }
    server_.push(kChatRoute, held);
    auto running = start_round();
    ASSERT_TRUE(server_.wait_for_requests(1));
    std::optional<CancelToken> taken_over;
    if (c.replace) {
      taken_over = cancels_->register_token("req-1");
    } else {
      cancels_->unregister("req-1");
    }
    ASSERT_EQ(running.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    expect_cancelled(running.get());
    if (taken_over) EXPECT_FALSE(taken_over->stopped()) << "the ended round closed the registration that replaced it";
    cancels_->release_request("req-1");
  }
}

TEST_F(ToolRoundTest, BrokenStreamEndsWithOneErrorEvent) {
  auto reply = FakeReply::sse_json({fake::content_delta("部分"), fake::content_delta("回答"), fake::finish_chunk("stop")});
  server_.push(kChatRoute, std::move(reply.cut_after(2)));
  auto result = chat_with_tools_stream(app(), round());
  ASSERT_FALSE(result);
  auto terminal = terminal_events();
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].name, "rag-answer-error");
  EXPECT_EQ(terminal[0].payload[1], result.error());
  EXPECT_FALSE(still_registered("req-1"));
  EXPECT_EQ(server_.requests(kChatRoute).size(), 1u);
}

TEST_F(ToolRoundTest, SimpleRoundFallsBackToReasoningAndDropsCallsWithoutAnId) {
  Json no_id = chunk({{"tool_calls", Json::array({Json{{"index", 0}, {"function", {{"name", "x"}, {"arguments", "{}"}}}}})}});
  server_.push(kChatRoute, FakeReply::sse_json({fake::reasoning_delta("只有推理"), no_id, fake::finish_chunk("stop")}));
  auto result = chat_with_tools(app(), round().messages, {});
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->text());
  EXPECT_EQ(result->text()->text, "只有推理");
  EXPECT_TRUE(terminal_events().empty());
}

TEST_F(ToolRoundTest, VoiceInterruptReturnsTheCleanedAnswer) {
  server_.push_chat(fake::Completion{.content = "<think>用户要停</think>INTERRUPT"});
  auto answer = chat_classify_voice_interrupt(app(), " 停一下 ", std::nullopt, false);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "INTERRUPT");
  Json body = server_.requests(kChatRoute).at(0).json();
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["messages"].size(), 2u);
  EXPECT_FALSE(body.contains("tools"));
}

TEST(PlaceholderOnly, RecognisesRepliesMadeOfMediaMarksOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},         {"   ", false},           {"[图片]", true},          {"<inline_image>.\n", true},
      {"[表情:微笑]！", true}, {"[图片] 你好", false}, {"---", true},            {"[表情:", false},
      {"<emoji:a>【】", true}, {"[图片]1", false}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_placeholder_only_assistant_text(text), expected) << text;
}

}  // namespace
}  // namespace kyv::ai_client
