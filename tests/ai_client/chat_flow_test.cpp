// The model calls against the fake model server: request bodies, retries,
// error texts, stream reading, events and cancellation.
#include <gtest/gtest.h>

#include <future>

#include "ai_client/chat.h"
#include "ai_client/hooks.h"
#include "ai_client/stream.h"
#include "support/chat_client_fixture.h"
#include "support/temp_env.h"

namespace kyv::ai_client {
namespace {

using testing::FakeReply;
using testing::kChatRoute;
namespace fake = testing::chat;

class ChatFlowTest : public testing::ChatClientTest {
 protected:
  void TearDown() override { hooks::set_latency_marker(nullptr); }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : events()) names.push_back(e.name);
    return names;
  }

  static Json question(std::string text = "hi") {
    return Json::array({Json{{"role", "system"}, {"content", "sys"}}, Json{{"role", "user"}, {"content", text}}});
  }
  ChatStreamCollectOptions collect_options(std::string id = "req-1") {
    ChatStreamCollectOptions o;
    o.request_id = std::move(id);
    o.messages = question();
    return o;
  }
};

std::string status_error(int status, std::string_view reason, const FakeReply& reply) {
  return fmt::format("Invalid status code: {} {}\n\n--- 网关响应 HTTP {}（截断，见设置 httpRetry.clientErrorBodyMaxChars）---\n{}",
                     status, reason, status, reply.body);
}

TEST_F(ChatFlowTest, ChatSendsGoldenBodyAndKeepsReasoningOut) {
  server_.push_chat(fake::Completion{.content = "Hello <think>x</think>world", .reasoning_content = "secret"});
  auto answer = chat(app(), question());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "Hello world");

  auto requests = server_.requests(kChatRoute);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":1000,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"}],)"
            R"("model":"fake-model","stream":true})");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].header("openai-beta"), "assistants=v2");
}

TEST_F(ChatFlowTest, PlainCallsUseReasoningOnlyWithoutAnyContent) {
  server_.push_chat(fake::Completion{.content = "", .reasoning_content = "only reasoning"});
  EXPECT_EQ(chat(app(), question()).value_or("<error>"), "only reasoning");

  std::vector<std::string> progress;
  server_.push_chat(fake::Completion{.content = "visible answer", .reasoning_content = "hidden"});
  auto collected = chat_stream_collect_with_progress(app(), question(), [&](std::string_view d) {
    progress.emplace_back(d);
  });
  ASSERT_TRUE(collected) << collected.error();
  EXPECT_EQ(*collected, "visible answer");
  std::string joined;
  for (auto& p : progress) joined += p;
  EXPECT_EQ(joined, "visible answer");

  // Non-streamed calls are content only; a limit of 0 is sent as it is.
  server_.push_chat(fake::Completion{.content = "<think>t</think>【发送时间：1】 plain", .reasoning_content = "r"});
  EXPECT_EQ(chat_non_stream_with_max_tokens(app(), question(), 0u).value_or("<error>"), "plain");
  EXPECT_EQ(server_.requests(kChatRoute).back().json()["max_tokens"], 0);
  EXPECT_EQ(server_.requests(kChatRoute).back().json()["stream"], false);
}

TEST_F(ChatFlowTest, StreamOpenRetriesRetriableStatusesPerPolicy) {
  server_.push(kChatRoute, FakeReply::error(429, "slow down"));
  server_.push(kChatRoute, FakeReply::error(503, "busy"));
  server_.push_chat(fake::Completion{.content = "finally"});
  EXPECT_EQ(chat(app(), question()).value_or("<error>"), "finally");
  EXPECT_EQ(server_.requests(kChatRoute).size(), 3u);

  server_.clear_requests();
  routes_->policy.max_retries = 1;
  FakeReply busy = FakeReply::error(503, "busy");
  server_.push(kChatRoute, busy);
  server_.push(kChatRoute, busy);
  auto failed = chat(app(), question());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), status_error(503, "Service Unavailable", busy));
  EXPECT_EQ(server_.requests(kChatRoute).size(), 2u);
}

TEST_F(ChatFlowTest, StreamOpenErrorsThatAreNotRetried) {
  struct Case {
    int status;
    std::string reason;
  };
  for (const Case& c : {Case{401, "Unauthorized"}, Case{404, "Not Found"}, Case{500, "Internal Server Error"}}) {
    server_.clear_requests();
    FakeReply reply = FakeReply::error(c.status, "nope");
    server_.push(kChatRoute, reply);
    auto failed = chat(app(), question());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), status_error(c.status, c.reason, reply));
    EXPECT_EQ(server_.requests(kChatRoute).size(), 1u) << c.status;
  }

  // Without attaching bodies the text is the status line alone.
  routes_->policy.attach_error_body_to_client = false;
  server_.push(kChatRoute, FakeReply::error(401, "nope"));
  EXPECT_EQ(chat(app(), question()).error(), "Invalid status code: 401 Unauthorized");
}

// The open step waits for the response status, within the open time-out (10 s
// is the shortest the setting allows).
TEST_F(ChatFlowTest, StreamOpenTimesOutWhileTheStatusIsLate) {
  testing::TempEnv env;
  env.set("KYV_CHAT_STREAM_OPEN_TIMEOUT_SEC", "10");
  routes_->policy.retry_transport_errors = false;
  FakeReply late = FakeReply::sse_json(fake::stream_chunks(fake::Completion{.content = "late"}));
  late.headers_delay = std::chrono::seconds(30);
  server_.push(kChatRoute, late);
  auto failed = chat_stream_collect(app(), collect_options("slow"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(),
            "stream open timed out after 10s (request body ~0 KB; upstream may still be queuing a large prompt). "
            "模型流式连接超时，请稍后重试。");
  EXPECT_EQ(server_.requests(kChatRoute).size(), 1u);
  ASSERT_EQ(terminal_events().size(), 1u);
  EXPECT_EQ(terminal_events()[0].payload, Json::array({"slow", failed.error()}));
}

TEST_F(ChatFlowTest, NonStreamedRequestErrorTexts) {
  EndpointClient client{server_.base_url(), "sk-test", "", ""};
  ChatRequest request;
  request.model = "fake-model";
  request.messages = question();

  server_.push(kChatRoute, FakeReply::error(401, "bad key"));
  EXPECT_EQ(chat_completion_create(client, request, std::nullopt).error(),
            "chat/completions HTTP 401: bad key (type: invalid_request_error)");

  server_.push(kChatRoute, FakeReply::bytes(std::string(500, 'z'), "text/plain"));
  auto not_json = chat_completion_create(client, request, std::nullopt);
  ASSERT_FALSE(not_json);
  EXPECT_TRUE(not_json.error().starts_with("chat/completions 响应 JSON 解析失败: ")) << not_json.error();
  EXPECT_TRUE(not_json.error().ends_with("; body 前缀: " + std::string(400, 'z')));

  server_.push(kChatRoute, FakeReply::json(Json{{"id", "x"}, {"model", "m"}, {"created", 1}}));
  EXPECT_EQ(chat_completion_create(client, request, std::nullopt).error(),
            R"(chat/completions 响应 JSON 解析失败: missing field `choices`; body 前缀: {"id":"x","model":"m","created":1})");
  server_.push(kChatRoute, FakeReply::json(Json{{"choices", Json::array({Json{{"index", 0}, {"message", Json::object()}}})}}));
  EXPECT_EQ(chat_completion_create(client, request, std::nullopt).error(),
            R"(chat/completions 响应 JSON 解析失败: missing field `role`; body 前缀: {"choices":[{"index":0,"message":{}}]})");

  // The record's labels are optional: a bare answer is read.
  server_.push(kChatRoute, FakeReply::json(Json{
                               {"choices", Json::array({Json{{"index", 0},
                                                             {"message", Json{{"role", "assistant"}, {"content", "好"}}}}})}}));
  auto bare = chat_completion_create(client, request, std::nullopt);
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ((*bare)["choices"][0]["message"]["content"], "好");

  EndpointClient nowhere{"http://127.0.0.1:1/v1", "k", "", ""};
  auto unreachable = chat_completion_create(nowhere, request, std::nullopt);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("chat/completions 请求失败: error sending request")) << unreachable.error();

  server_.clear_requests();
  CancelToken cancelled;
  cancelled.cancel();
  EXPECT_EQ(chat_completion_create(client, request, std::nullopt, &cancelled).error(),
            "chat/completions 请求失败: cancelled");
  EXPECT_TRUE(server_.requests(kChatRoute).empty());
}

TEST_F(ChatFlowTest, MalformedChunksAreSkippedByAnswersButEndPlainChat) {
  auto reply = FakeReply::sse({fake::content_delta("a").dump(), "not json", fake::content_delta("b").dump()});
  server_.push(kChatRoute, reply);
  auto collected = chat_stream_collect(app(), collect_options());
  ASSERT_TRUE(collected) << collected.error();
  EXPECT_EQ(collected->answer, "ab");

  server_.push(kChatRoute, reply);
  auto plain = chat(app(), question());
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().starts_with("流式响应错误: failed to deserialize api response: ")) << plain.error();
}

TEST_F(ChatFlowTest, DoneMarkerEndsTheStream) {
  // Nothing after "[DONE]" is read.
  server_.push(kChatRoute, FakeReply::sse({fake::content_delta("a").dump(), "[DONE]", fake::content_delta("b").dump()},
                                          /*done=*/false));
  EXPECT_EQ(chat_stream_collect(app(), collect_options()).value_or(CollectedStream{}).answer, "a");

  // A stream of only "[DONE]" is an empty answer, not an error.
  server_.push(kChatRoute, FakeReply::sse({}));
  auto empty = chat_stream_collect(app(), collect_options("empty"));
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->answer, "");
  EXPECT_EQ(empty->finish_reason, std::nullopt);
  ASSERT_FALSE(terminal_events().empty());
  EXPECT_EQ(dump_compact(terminal_events().back().payload), R"(["empty","",false,[],null,[],""])");
}

TEST_F(ChatFlowTest, StreamedAnswerEndsInExactlyOneTerminalEvent) {
  std::vector<std::pair<std::string, std::string>> markers;
  hooks::set_latency_marker([&](const AppHandle&, std::string_view id, std::string_view name, const Json& fields) {
    markers.emplace_back(std::string(name), dump_compact(fields));
    EXPECT_EQ(id, "req-1");
  });
  server_.push_chat(fake::Completion{.content = "<think>plan</think>The answer", .reasoning_content = "why",
                                     .finish_reason = "stop", .stream_pieces = 5});
  auto collected = chat_stream_collect(app(), collect_options());
  ASSERT_TRUE(collected) << collected.error();
  EXPECT_EQ(collected->answer, "The answer");
  EXPECT_EQ(collected->raw_content, "<think>plan</think>The answer");
  EXPECT_EQ(collected->finish_reason, CompletionFinishReason::Stop);

  std::string shown;
  for (const auto& e : events())
    if (e.name == "rag-answer-chunk") shown += e.payload[1].get<std::string>();
  EXPECT_EQ(shown, "The answer");
  auto terminal = terminal_events();
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].name, "rag-answer-done");
  EXPECT_EQ(dump_compact(terminal[0].payload), R"(["req-1","The answer",false,[],null,[],"plan\n\nwhy"])");

  using Marker = std::pair<std::string, std::string>;
  EXPECT_EQ(markers, (std::vector<Marker>{{"provider_open", R"({"path":"chat_stream_collect"})"},
                                          {"first_delta", R"({"path":"chat_stream_collect"})"}}));
}

TEST_F(ChatFlowTest, FailedOpenAndBrokenStreamEndWithAnErrorEvent) {
  server_.push(kChatRoute, FakeReply::error(401, "nope"));
  auto failed = chat_stream_collect(app(), collect_options("open"));
  ASSERT_FALSE(failed);
  ASSERT_EQ(terminal_events().size(), 1u);
  EXPECT_EQ(terminal_events()[0].name, "rag-answer-error");
  EXPECT_EQ(terminal_events()[0].payload, Json::array({"open", failed.error()}));

  clear_events();
  auto chunks = fake::stream_chunks(fake::Completion{.content = "abcdef", .stream_pieces = 3});
  server_.push(kChatRoute, FakeReply::sse_json(chunks).cut_after(2));
  ChatStreamOptions options;
  options.request_id = "cut";
  options.messages = question();
  std::string answer = "untouched";
  auto cut = chat_stream(app(), options, &answer);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("stream failed: ")) << cut.error();
  EXPECT_EQ(answer, "untouched");
  auto names = event_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "rag-answer-chunk");
  ASSERT_EQ(terminal_events().size(), 1u);
  EXPECT_EQ(terminal_events()[0].name, "rag-answer-error");

  // An endpoint whose event never ends cannot grow our memory without bound.
  server_.push(kChatRoute, FakeReply::sse(std::vector<std::string>{std::string(17 * 1024 * 1024, 'x')}));
  options.request_id = "endless";
  auto endless = chat_stream(app(), options, &answer);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "stream failed: server-sent event exceeds 16777216 bytes without ending");
}

TEST_F(ChatFlowTest, StopWorksWhileOpeningDuringBackoffAndWhileReading) {
  // While the endpoint has not answered yet.
  FakeReply slow = FakeReply::sse_json(fake::stream_chunks(fake::Completion{.content = "late"}));
  slow.headers_delay = std::chrono::seconds(3);
  server_.push(kChatRoute, slow);
  auto opening = std::async(std::launch::async, [&] { return chat_stream_collect(app(), collect_options("a")); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  cancels_->cancel("a");
  auto r1 = opening.get();
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error(), "cancelled");

  // While waiting to retry.
  routes_->policy.initial_backoff_ms = 60'000;
  routes_->policy.max_backoff_ms = 60'000;
  server_.clear_requests();
  server_.push(kChatRoute, FakeReply::error(503, "busy"));
  auto backing_off = std::async(std::launch::async, [&] { return chat_stream_collect(app(), collect_options("b")); });
  ASSERT_TRUE(server_.wait_for_requests(1));
  cancels_->cancel("b");
  EXPECT_EQ(backing_off.get().error(), "cancelled");

  // While chunks arrive: the first visible chunk triggers the cancel.
  FakeReply trickle = FakeReply::sse_json(fake::stream_chunks(fake::Completion{.content = std::string(40, 'x'),
                                                                              .stream_pieces = 40}));
  trickle.chunk_delay = std::chrono::milliseconds(20);
  server_.push(kChatRoute, trickle);
  uint64_t sub = shell_.subscribe([&](const platform::Event& e) {
    if (e.name == "rag-answer-chunk" && e.payload[0] == "c") cancels_->cancel("c");
  });
  auto reading = chat_stream_collect(app(), collect_options("c"));
  shell_.unsubscribe(sub);
  EXPECT_EQ(reading.error(), "cancelled");

  std::vector<std::string> terminal;
  for (const auto& e : terminal_events()) terminal.push_back(dump_compact(e.payload));
  EXPECT_EQ(terminal, (std::vector<std::string>{R"("a")", R"("b")", R"("c")"}));
}

// A stream whose registration is taken over or dropped elsewhere can no
// longer be stopped, so it ends as cancelled; leaving must not close the
// registration that took its place.
TEST_F(ChatFlowTest, RegistrationReplacedOrRemovedElsewhereEndsTheStreamAsCancelled) {
  struct Case {
    const char* name;
    bool replace;  // register the id again; otherwise unregister it
  };
  for (const Case c : {Case{"registered again", true}, Case{"unregistered", false}}) {
    SCOPED_TRACE(c.name);
    clear_events();
    FakeReply trickle = FakeReply::sse_json(
        fake::stream_chunks(fake::Completion{.content = std::string(40, 'x'), .stream_pieces = 40}));
    trickle.chunk_delay = std::chrono::milliseconds(20);
    server_.push(kChatRoute, trickle);
    std::optional<CancelToken> taken_over;
    uint64_t sub = shell_.subscribe([&](const platform::Event& e) {
      if (e.name != "rag-answer-chunk" || taken_over) return;
      if (c.replace) {
        taken_over = cancels_->register_token("dup");
      } else {
        taken_over = CancelToken();
        cancels_->unregister("dup");
      }
    });
    auto reading = chat_stream_collect(app(), collect_options("dup"));
    shell_.unsubscribe(sub);
    ASSERT_FALSE(reading);
    EXPECT_EQ(reading.error(), "cancelled");
    ASSERT_EQ(terminal_events().size(), 1u);
    EXPECT_EQ(terminal_events()[0].name, "rag-answer-cancelled");
    ASSERT_TRUE(taken_over);
    EXPECT_FALSE(taken_over->stopped()) << "the ended stream closed the registration that replaced it";
    cancels_->release_request("dup");
  }
}

TEST_F(ChatFlowTest, ToolCallDeltasSplitAcrossChunksAssembleFromTheStream) {
  server_.push_chat(fake::Completion{.tool_calls = {{"call-1", "search", R"({"q":"weather","n":2})"}}, .stream_pieces = 4});
  ChatRequest request;
  request.model = "fake-model";
  request.messages = question();
  request.stream = true;
  auto stream = chat_completion_create_stream(EndpointClient{server_.base_url(), "sk-test", "", ""}, request,
                                              std::nullopt, app());
  ASSERT_TRUE(stream) << stream.error();
  std::vector<StreamToolCallAccumulator> slots;
  std::optional<CompletionFinishReason> finish;
  size_t chunks = 0;
  for (;;) {
    StreamNext next = (*stream)->next(std::chrono::seconds(10));
    if (next.kind == StreamNext::Kind::End) break;
    ASSERT_EQ(next.kind, StreamNext::Kind::Chunk) << next.error;
    ++chunks;
    append_stream_tool_call_chunks(slots, parse_delta_tool_calls_json(next.chunk));
    if (auto r = parse_finish_reason_json(next.chunk["choices"][0])) finish = r;
  }
  EXPECT_GT(chunks, 3u);
  EXPECT_EQ(finish, CompletionFinishReason::ToolCalls);
  auto calls = finalize_stream_tool_calls(slots);
  ASSERT_TRUE(calls) << calls.error();
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0], (ApiToolCall{"call-1", "function", {"search", R"({"n":2,"q":"weather"})"}}));
}

}  // namespace
}  // namespace kyv::ai_client
