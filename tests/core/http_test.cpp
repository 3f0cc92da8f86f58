#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/http.h"
#include "core/runtime.h"
#include "core/sse.h"
#include "support/fake_model_server.h"

namespace kyv::http {
namespace {

using namespace std::chrono_literals;
using testing::FakeModelServer;
using testing::FakeReply;

Request post_json(const std::string& url, std::string body = "{}") {
  Request r;
  r.method = "POST";
  r.url = url;
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer sk-test"}};
  r.body = std::move(body);
  return r;
}

// Collects what a streaming call delivered.
struct Recorder {
  std::mutex mu;
  int header_calls = 0;
  int status = 0;
  std::vector<std::string> chunks;
  std::string joined() {
    std::lock_guard lock(mu);
    std::string s;
    for (auto& c : chunks) s += c;
    return s;
  }
  OnHeaders headers_cb() {
    return [this](int st, const Headers&) {
      std::lock_guard lock(mu);
      ++header_calls;
      status = st;
      return true;
    };
  }
};

TEST(HttpStreaming, DeliversChunksInOrderWhileTheStreamIsStillOpen) {
  FakeModelServer server;
  // The server holds every chunk after the first until the client has
  // received the first one: a client that buffered the whole body would
  // leave the gate closed.
  std::promise<void> first_seen;
  auto first_seen_future = first_seen.get_future().share();
  std::atomic<bool> gate_timed_out{false};
  FakeReply reply = FakeReply::sse(std::vector<std::string>{"one", "two", "three"});
  reply.before_chunk = [first_seen_future, &gate_timed_out](size_t i) {
    if (i == 1 && first_seen_future.wait_for(10s) != std::future_status::ready) gate_timed_out = true;
  };
  server.push(testing::kChatRoute, reply);

  Recorder rec;
  bool first = true;
  auto result = send_streaming(post_json(server.base_url() + "/chat/completions"), rec.headers_cb(),
                               [&](std::string_view bytes) {
                                 {
                                   std::lock_guard lock(rec.mu);
                                   EXPECT_EQ(rec.header_calls, 1) << "headers come before any chunk";
                                   rec.chunks.emplace_back(bytes);
                                 }
                                 if (first) first_seen.set_value();
                                 first = false;
                                 return true;
                               });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(gate_timed_out.load());
  EXPECT_EQ(result->status, 200);
  EXPECT_EQ(result->header("content-type"), "text/event-stream");
  EXPECT_TRUE(result->body.empty()) << "streamed bytes are not kept";
  EXPECT_EQ(rec.joined(), "data: one\n\ndata: two\n\ndata: three\n\ndata: [DONE]\n\n");
  EXPECT_GE(rec.chunks.size(), 2u);

  auto logged = server.requests(testing::kChatRoute);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].header("authorization"), "Bearer sk-test");
  EXPECT_EQ(logged[0].body, "{}");
}

TEST(HttpStreaming, CancelOrCloseEndsASlowStreamPromptly) {
  // A closed token (its sender is gone) stops the transfer like a cancel.
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "cancelled");
    FakeModelServer server;
    FakeReply reply = FakeReply::sse(std::vector<std::string>{"never"});
    reply.chunk_delay = 30s;  // the server waits this long before each chunk
    server.push(testing::kChatRoute, reply);

    // Stopped from another thread once the headers are in, mid-stream.
    CancelToken token;
    Request req = post_json(server.base_url() + "/chat/completions");
    req.cancel = token;
    auto started = std::chrono::steady_clock::now();
    auto result = send_streaming(
        req,
        [&](int, const Headers&) {
          rt::after(50ms, [token, close] { close ? token.close() : token.cancel(); });
          return true;
        },
        [](std::string_view) { return true; });
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "cancelled");
    EXPECT_LT(elapsed, 10s) << "the transfer waited for the server instead of stopping";

    // A token stopped before the call stops it before anything is sent.
    server.clear_requests();
    auto again = send(req);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "cancelled");
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(HttpTimeouts, IdleReadTimeOutFiresBeforeAndAfterHeaders) {
  struct Case {
    const char* name;
    std::chrono::milliseconds headers_delay;
    std::chrono::milliseconds chunk_delay;
    const char* prefix;
  };
  const Case cases[] = {
      {"silent before headers", 30s, 0ms, "error sending request for url ("},
      {"silent between chunks", 0ms, 30s, "error reading response body: "},
  };
  for (const auto& c : cases) {
    FakeModelServer server;
    FakeReply reply = FakeReply::sse(std::vector<std::string>{"a", "b"});
    reply.headers_delay = c.headers_delay;
    reply.chunk_delay = c.chunk_delay;
    server.push(testing::kChatRoute, reply);
    Request req = post_json(server.base_url() + "/chat/completions");
    req.idle_read_timeout = 200ms;
    auto result = send_streaming(req, [](int, const Headers&) { return true; },
                                 [](std::string_view) { return true; });
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << c.name << ": " << result.error();
    EXPECT_TRUE(result.error().starts_with(c.prefix)) << c.name << ": " << result.error();
  }

  // The overall bound is reported the same way.
  FakeModelServer server;
  FakeReply slow = FakeReply::json({{"ok", true}});
  slow.headers_delay = 30s;
  server.push(testing::kModelsRoute, slow);
  Request req;
  req.url = server.base_url() + "/models";
  req.overall_timeout = 300ms;
  auto result = send(req);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
}

TEST(HttpStreaming, ErrorStatusBodyIsKeptWholeNotStreamed) {
  FakeModelServer server;
  server.push(testing::kChatRoute, FakeReply::error(429, "Rate limit reached", "rate_limit_error"));
  Recorder rec;
  int chunk_calls = 0;
  auto result = send_streaming(post_json(server.base_url() + "/chat/completions"), rec.headers_cb(),
                               [&](std::string_view) {
                                 ++chunk_calls;
                                 return true;
                               });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(rec.status, 429);
  EXPECT_EQ(chunk_calls, 0);
  EXPECT_EQ(result->status, 429);
  EXPECT_EQ(result->reason, "Too Many Requests");
  EXPECT_FALSE(result->success());
  auto body = Json::parse(result->body);
  EXPECT_EQ(body["error"]["message"], "Rate limit reached");

  // The plain call reads an error reply the same way.
  server.push(testing::kChatRoute, FakeReply::error(503, "overloaded"));
  auto plain = send(post_json(server.base_url() + "/chat/completions"));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->status, 503);
  EXPECT_EQ(plain->reason, "Service Unavailable");
  EXPECT_NE(plain->body.find("overloaded"), std::string::npos);
}

TEST(HttpStreaming, CallbacksCanStopTheTransferWithoutAnError) {
  FakeModelServer server;
  server.set_default(testing::kChatRoute, FakeReply::sse(std::vector<std::string>{"a", "b", "c"}));

  int chunks = 0;
  auto by_headers = send_streaming(post_json(server.base_url() + "/chat/completions"),
                                   [](int, const Headers&) { return false; },
                                   [&](std::string_view) {
                                     ++chunks;
                                     return true;
                                   });
  ASSERT_TRUE(by_headers.has_value()) << by_headers.error();
  EXPECT_EQ(by_headers->status, 200);
  EXPECT_EQ(chunks, 0);

  auto by_chunk = send_streaming(post_json(server.base_url() + "/chat/completions"),
                                 [](int, const Headers&) { return true; },
                                 [&](std::string_view) {
                                   ++chunks;
                                   return false;
                                 });
  ASSERT_TRUE(by_chunk.has_value()) << by_chunk.error();
  EXPECT_EQ(chunks, 1);

  // An exception in a callback becomes a failure text, not a crash.
  auto thrown = send_streaming(post_json(server.base_url() + "/chat/completions"),
                               [](int, const Headers&) -> bool { throw std::runtime_error("bad"); },
                               [](std::string_view) { return true; });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error(), "request callback failed: bad");
}

TEST(HttpTransport, BrokenStreamsAndUnreachableHostsFailWithClearTexts) {
  FakeModelServer server;
  server.push(testing::kChatRoute, FakeReply::sse(std::vector<std::string>{"partial", "lost"}).cut_after(1));
  std::string got;
  auto broken = send_streaming(post_json(server.base_url() + "/chat/completions"),
                               [](int, const Headers&) { return true; },
                               [&](std::string_view b) {
                                 got += b;
                                 return true;
                               });
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(got, "data: partial\n\n");
  EXPECT_TRUE(broken.error().starts_with("error reading response body: ")) << broken.error();
  EXPECT_NE(broken.error().find("connection closed"), std::string::npos) << broken.error();

  // Nothing listens on the port of a server that has gone; the error text
  // names the URL without its credentials or query.
  uint16_t port;
  {
    FakeModelServer gone;
    port = gone.port();
  }
  Request req;
  req.url = fmt::format("http://user:hunter2@127.0.0.1:{}/v1/models?key=sk-secret#frag", port);
  auto refused = send(req);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with(fmt::format(
      "error sending request for url (http://127.0.0.1:{}/v1/models): ", port)))
      << refused.error();
  EXPECT_EQ(refused.error().find("hunter2"), std::string::npos);
  EXPECT_EQ(refused.error().find("sk-secret"), std::string::npos);

  // Only http and https are spoken.
  Request file_req;
  file_req.url = "file:///etc/passwd";
  auto file = send(file_req);
  ASSERT_FALSE(file.has_value());
  EXPECT_TRUE(file.error().starts_with("error sending request for url (file:///etc/passwd)")) << file.error();
}

TEST(HttpRequest, RejectsHeaderInjectionAndOversizedBodies) {
  FakeModelServer server;
  Request bad = post_json(server.base_url() + "/chat/completions");
  bad.headers.emplace_back("X-Note", "a\r\nX-Injected: 1");
  auto injected = send(bad);
  ASSERT_FALSE(injected.has_value());
  EXPECT_EQ(injected.error(), "invalid header: X-Note");
  Request bad_method = post_json(server.base_url() + "/chat/completions");
  bad_method.method = "GET /x HTTP/1.1\r\nX-Injected: 1\r\n";
  auto smuggled = send(bad_method);
  ASSERT_FALSE(smuggled.has_value());
  EXPECT_EQ(smuggled.error(), "invalid request method");
  EXPECT_TRUE(server.requests().empty());

  server.set_speech_audio(std::string(4096, 'x'));
  Request big = post_json(server.base_url() + "/audio/speech");
  big.max_response_size = 1000;
  auto too_big = send(big);
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error(), "error reading response body: response larger than 1000 bytes");
  big.max_response_size = 4096;
  auto fits = send(big);
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ(fits->body.size(), 4096u);
  EXPECT_EQ(fits->header("Content-Type"), "audio/mpeg");
}

TEST(HttpRequest, RedirectsAreFollowedAndOnlyTheFinalHeadersReachTheCaller) {
  FakeModelServer server;
  server.set_handler([](const testing::FakeRequest& r) -> std::optional<FakeReply> {
    if (r.path != "/old") return std::nullopt;
    FakeReply moved;
    moved.status = 302;
    moved.headers = {{"Location", "/v1/models"}};
    moved.body = "moved";
    return moved;
  });
  Recorder rec;
  Request req;
  req.url = fmt::format("http://127.0.0.1:{}/old", server.port());
  auto result = send_streaming(req, rec.headers_cb(), [&](std::string_view b) {
    std::lock_guard lock(rec.mu);
    rec.chunks.emplace_back(b);
    return true;
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(rec.header_calls, 1);
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(Json::parse(rec.joined())["object"], "list");

  req.follow_redirects = false;
  auto unfollowed = send(req);
  ASSERT_TRUE(unfollowed.has_value()) << unfollowed.error();
  EXPECT_EQ(unfollowed->status, 302);
  EXPECT_EQ(unfollowed->header("location"), "/v1/models");
}

TEST(HttpMultipart, UploadReachesTheServerPartForPart) {
  FakeModelServer server;
  server.set_transcription_text("你好");
  // File bytes that look like a boundary line and contain every byte value.
  std::string audio = "\r\n--not-a-boundary\r\n";
  for (int i = 0; i < 256; ++i) audio += static_cast<char>(i);

  MultipartForm form;
  form.add_field("model", "whisper-fake");
  form.add_field("odd\"name\r\n", "v");
  form.add_file("file", "voice.ogg", "audio/ogg", audio);
  Request req;
  req.method = "POST";
  req.url = server.base_url() + "/audio/transcriptions";
  req.headers = {{"content-type", "text/plain"}};
  form.attach_to(req);
  auto result = send(req);
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_EQ(result->status, 200) << result->body;
  EXPECT_EQ(Json::parse(result->body)["text"], "你好");

  auto logged = server.requests(testing::kTranscriptionsRoute);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].header("content-type"), form.content_type());
  auto parts = logged[0].form_parts();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].name, "model");
  EXPECT_EQ(parts[0].data, "whisper-fake");
  EXPECT_FALSE(parts[0].filename.has_value());
  EXPECT_EQ(parts[1].name, "odd%22name%0D%0A") << "quotes and line breaks cannot break out of the header";
  EXPECT_EQ(parts[2].name, "file");
  EXPECT_EQ(parts[2].filename, "voice.ogg");
  EXPECT_EQ(parts[2].content_type, "audio/ogg");
  EXPECT_EQ(parts[2].data, audio);
}

// ---------------------------------------------------------------------------
// Server-sent events

std::vector<sse::Event> parse_all(std::string_view input, size_t piece) {
  sse::Parser parser;
  std::vector<sse::Event> out;
  for (size_t i = 0; i < input.size(); i += piece) parser.feed(input.substr(i, piece), out);
  if (auto last = parser.finish()) out.push_back(std::move(*last));
  return out;
}

TEST(SseParser, TableOfStreamsFedWholeAndByteByByte) {
  using E = sse::Event;
  struct Case {
    const char* name;
    std::string input;
    std::vector<E> expected;
  };
  const Case cases[] = {
      {"lf", "data: a\n\ndata: b\n\n", {E{"", "a", ""}, E{"", "b", ""}}},
      {"crlf with event name", "event: delta\r\ndata: {\"x\":1}\r\n\r\n", {E{"delta", "{\"x\":1}", ""}}},
      {"cr only", "data: a\r\rdata: b\r\r", {E{"", "a", ""}, E{"", "b", ""}}},
      {"mixed endings", "data: a\r\n\ndata: b\n\r\n", {E{"", "a", ""}, E{"", "b", ""}}},
      {"multi-line data", "data: a\ndata:b\ndata:  c\n\n", {E{"", "a\nb\n c", ""}}},
      {"comments and keep-alives", ": ping\n\n:\ndata: x\n: mid\n\n", {E{"", "x", ""}}},
      {"no data, no event", "event: ping\n\nid: 5\n\n", {}},
      {"empty data line", "data\n\ndata:\n\n", {E{"", "", ""}, E{"", "", ""}}},
      {"id carries over", "id: 7\ndata: a\n\ndata: b\n\nid:\ndata: c\n\n",
       {E{"", "a", "7"}, E{"", "b", "7"}, E{"", "c", ""}}},
      {"event name resets", "event: e\ndata: 1\n\ndata: 2\n\n", {E{"e", "1", ""}, E{"", "2", ""}}},
      {"unknown fields ignored", "retry: 10\nfoo: bar\ndata: x\n\n", {E{"", "x", ""}}},
      {"final event without blank line", "data: a\n\ndata: tail", {E{"", "a", ""}, E{"", "tail", ""}}},
      {"final event ended by one newline", "data: tail\n", {E{"", "tail", ""}}},
      {"byte-order mark", "\xEF\xBB\xBF" "data: a\n\n", {E{"", "a", ""}}},
      {"utf-8 data", "data: 你好\n\n", {E{"", "你好", ""}}},
      {"done marker is plain data", "data: [DONE]\n\n", {E{"", "[DONE]", ""}}},
  };
  for (const auto& c : cases) {
    for (size_t piece : {c.input.size() + 1, size_t{1}, size_t{2}, size_t{3}}) {
      EXPECT_EQ(parse_all(c.input, piece), c.expected) << c.name << " (pieces of " << piece << ")";
    }
  }
}

TEST(SseParser, FinishResetsForTheNextStream) {
  sse::Parser parser;
  EXPECT_TRUE(parser.feed("id: 1\ndata: a").empty());
  auto last = parser.finish();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(*last, (sse::Event{"", "a", "1"}));
  EXPECT_FALSE(parser.finish().has_value());
  EXPECT_EQ(parser.feed("data: b\n\n"), (std::vector<sse::Event>{{"", "b", ""}}));
}

TEST(SseParser, ALineOrEventThatNeverEndsFailsTheStream) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
    std::vector<sse::Event> before;  // events completed before the bound was met
  };
  const std::vector<Case> cases = {
      {"one endless line", {"data: ok\n\n", "data: ", std::string(40, 'x'), std::string(40, 'x')}, {{"", "ok", ""}}},
      {"an event of many short lines", {"data: 0123456789\n", "data: 0123456789\n", "data: 0123456789\n",
                                         "data: 0123456789\n", "data: 0123456789\n", "data: 0123456789\n"}, {}},
  };
  for (const auto& c : cases) {
    sse::Parser parser(64);
    std::vector<sse::Event> out;
    for (const auto& piece : c.pieces) parser.feed(piece, out);
    ASSERT_TRUE(parser.error()) << c.name;
    EXPECT_EQ(*parser.error(), "server-sent event exceeds 64 bytes without ending") << c.name;
    EXPECT_EQ(out, c.before) << c.name;
    // Nothing more comes out of a failed stream.
    EXPECT_TRUE(parser.feed("\n\ndata: late\n\n").empty()) << c.name;
    EXPECT_FALSE(parser.finish()) << c.name;
  }
  // Right at the bound is still fine.
  sse::Parser parser(64);
  EXPECT_EQ(parser.feed("data: " + std::string(58, 'y') + "\n\n").size(), 1u);
  EXPECT_FALSE(parser.error());
}

// ---------------------------------------------------------------------------
// The fake model server's own scripting, as later suites rely on it.

TEST(FakeModelServer, ChatRepliesFollowTheRequestedFormAndStreamsReassemble) {
  FakeModelServer server;
  testing::chat::Completion completion{
      .content = "你好，世界",
      .reasoning_content = "think",
      .tool_calls = {{"call_1", "search", R"({"query":"天气","limit":3})"}},
      .usage = testing::chat::Usage{10, 5},
  };
  server.push_chat(completion);
  server.push_chat(completion);

  auto plain = send(post_json(server.base_url() + "/chat/completions", R"({"stream":false})"));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  auto body = Json::parse(plain->body);
  EXPECT_EQ(body["choices"][0]["message"]["content"], "你好，世界");
  EXPECT_EQ(body["choices"][0]["message"]["tool_calls"][0]["function"]["name"], "search");
  EXPECT_EQ(body["choices"][0]["finish_reason"], "tool_calls");
  EXPECT_EQ(body["usage"]["total_tokens"], 15);

  sse::Parser parser;
  std::vector<sse::Event> events;
  auto streamed = send_streaming(post_json(server.base_url() + "/chat/completions", R"({"stream":true})"),
                                 [](int, const Headers&) { return true; },
                                 [&](std::string_view b) {
                                   parser.feed(b, events);
                                   return true;
                                 });
  ASSERT_TRUE(streamed.has_value()) << streamed.error();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().data, "[DONE]");
  std::string content, reasoning, args, finish;
  int usage_chunks = 0, first_tool_pieces = 0;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    auto chunk = Json::parse(events[i].data);
    if (chunk.contains("usage")) ++usage_chunks;
    if (chunk["choices"].empty()) continue;
    const auto& choice = chunk["choices"][0];
    const auto& delta = choice["delta"];
    content += delta.value("content", "");
    reasoning += delta.value("reasoning_content", "");
    if (delta.contains("tool_calls")) {
      const auto& call = delta["tool_calls"][0];
      if (call.contains("id")) {
        ++first_tool_pieces;
        EXPECT_EQ(call["function"]["name"], "search");
      }
      args += call["function"]["arguments"].get<std::string>();
    }
    if (!choice["finish_reason"].is_null()) finish = choice["finish_reason"];
  }
  EXPECT_EQ(content, completion.content);
  EXPECT_EQ(reasoning, "think");
  EXPECT_EQ(args, completion.tool_calls[0].arguments);
  EXPECT_EQ(first_tool_pieces, 1);
  EXPECT_EQ(finish, "tool_calls");
  EXPECT_EQ(usage_chunks, 1);

  // With the queue empty, the default reply answers.
  auto fallback = send(post_json(server.base_url() + "/chat/completions"));
  ASSERT_TRUE(fallback.has_value());
  EXPECT_EQ(Json::parse(fallback->body)["choices"][0]["message"]["content"], "fake reply");
}

TEST(FakeModelServer, ServesManyConcurrentClients) {
  FakeModelServer server;
  server.set_handler([](const testing::FakeRequest& r) -> std::optional<FakeReply> {
    FakeReply echo = FakeReply::sse(std::vector<std::string>{r.body, r.body});
    echo.chunk_delay = 20ms;  // keeps the streams open at the same time
    return echo;
  });
  constexpr int kClients = 20;
  std::vector<std::promise<std::string>> results(kClients);
  for (int i = 0; i < kClients; ++i) {
    rt::spawn([&, i] {
      std::string got;
      auto r = send_streaming(post_json(server.base_url() + "/chat/completions", std::to_string(i)),
                              [](int, const Headers&) { return true; },
                              [&](std::string_view b) {
                                got += b;
                                return true;
                              });
      results[i].set_value(r ? got : r.error());
    });
  }
  for (int i = 0; i < kClients; ++i) {
    auto f = results[i].get_future();
    ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
    std::string n = std::to_string(i);
    EXPECT_EQ(f.get(), "data: " + n + "\n\ndata: " + n + "\n\ndata: [DONE]\n\n");
  }
  EXPECT_EQ(server.requests().size(), size_t{kClients});
}

TEST(FakeModelServer, EmbeddingsAreDeterministicAndCanBeScriptedWrong) {
  FakeModelServer server;
  server.set_embedding_options({.dimension = 4});
  auto ask = [&] {
    auto r = send(post_json(server.base_url() + "/embeddings", R"({"model":"m","input":["a","b","c"]})"));
    EXPECT_TRUE(r.has_value());
    return Json::parse(r->body)["data"];
  };
  auto data = ask();
  ASSERT_EQ(data.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(data[i]["index"], i);
    auto expected = FakeModelServer::embedding_for(std::string(1, static_cast<char>('a' + i)), 4);
    EXPECT_EQ(data[i]["embedding"].get<std::vector<float>>(), expected);
  }
  EXPECT_NE(data[0]["embedding"], data[1]["embedding"]);

  server.set_embedding_options({.dimension = 4, .count_delta = -1, .shuffle = true});
  auto wrong = ask();
  ASSERT_EQ(wrong.size(), 2u);
  EXPECT_EQ(wrong[0]["index"], 1);
  EXPECT_EQ(wrong[1]["index"], 0);
  EXPECT_EQ(wrong[1]["embedding"], data[0]["embedding"]);
}

}  // namespace
}  // namespace kyv::http
