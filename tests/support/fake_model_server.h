// FakeModelServer: a scriptable OpenAI-compatible model endpoint on
// 127.0.0.1 (kernel-chosen port) for tests.
//
//   FakeModelServer server;                       // starts listening
//   server.push_chat(chat::Completion{.content = "hi"});   // next chat reply
//   server.push(kChatRoute, FakeReply::error(429, "slow down"));
//   ... point the client at server.base_url() ("http://127.0.0.1:<port>/v1")
//   server.requests()                             // what the client sent
//
// Every route answers from its own FIFO queue of scripted replies and falls
// back to the route's default when the queue is empty. A handler set with
// `set_handler` sees every request first and may answer it instead.
// A `chat::Completion` pushed with `push_chat` is answered in the form the
// request asks for: one JSON body, or a server-sent-event stream when the
// request has "stream": true.
//
// Routes: POST /v1/chat/completions, POST /v1/embeddings, GET /v1/models,
// POST /v1/audio/speech, POST /v1/audio/transcriptions. Others give 404.
// Each connection is served on its own thread; the destructor closes them all
// and joins, cutting any reply still in progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace kyv::testing {

inline constexpr std::string_view kChatRoute = "POST /v1/chat/completions";
inline constexpr std::string_view kEmbeddingsRoute = "POST /v1/embeddings";
inline constexpr std::string_view kModelsRoute = "GET /v1/models";
inline constexpr std::string_view kSpeechRoute = "POST /v1/audio/speech";
inline constexpr std::string_view kTranscriptionsRoute = "POST /v1/audio/transcriptions";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One part of a multipart/form-data body.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content_type;
  std::string data;
};

struct FakeRequest {
  std::string method;
  std::string target;  // path with query, as sent
  std::string path;    // without the query
  HeaderList headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
  // The body as JSON; a discarded value when it is not JSON.
  Json json() const;
  // The parts of a multipart/form-data body (empty when it is not one).
  std::vector<FormPart> form_parts() const;
  // "METHOD /path"
  std::string route() const { return method + " " + path; }
};

// How a reply's body ends when it is sent in chunks.
enum class StreamEnd {
  kComplete,  // the final zero-length chunk: a clean end
  kCut,       // the connection is closed without it: a transfer broken mid-way
};

struct FakeReply {
  int status = 200;
  HeaderList headers;  // Content-Type included; Content-Length and Transfer-Encoding are set by the server
  // A whole body, sent with Content-Length, when `chunks` is empty.
  std::string body;
  // Otherwise the body goes out with chunked transfer encoding, one write per
  // element, `chunk_delay` before each.
  std::vector<std::string> chunks;
  bool chunked = false;  // send `chunks` even if empty (an open stream that ends at once)
  std::chrono::milliseconds headers_delay{0};
  std::chrono::milliseconds chunk_delay{0};
  StreamEnd end = StreamEnd::kComplete;
  // Runs on the server's thread before chunk i is written (after its delay):
  // lets a test hold a stream at a chosen point.
  std::function<void(size_t index)> before_chunk;

  static FakeReply json(const Json& body, int status = 200);
  // The OpenAI error body {"error": {"message", "type", "code"}}.
  static FakeReply error(int status, std::string message, std::string type = "invalid_request_error",
                         std::optional<std::string> code = std::nullopt);
  static FakeReply bytes(std::string body, std::string content_type);
  // A text/event-stream with one "data:" event per element, then
  // "data: [DONE]" unless `done` is false.
  static FakeReply sse(const std::vector<std::string>& data, bool done = true);
  // The same with each chunk's JSON text as the data (chat::stream_chunks).
  static FakeReply sse_json(const std::vector<Json>& chunks, bool done = true);

  // Keeps only the first `count` chunks and then drops the connection: a
  // stream that breaks off mid-way, without its end marker.
  FakeReply& cut_after(size_t count);
};

// Builders of chat-completion bodies and stream chunks.
namespace chat {

inline constexpr std::string_view kModel = "fake-model";

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text
};

struct Usage {
  int prompt_tokens = 0;
  int completion_tokens = 0;
};

struct Completion {
  std::string content;
  std::optional<std::string> reasoning_content;
  std::vector<ToolCall> tool_calls;
  std::optional<Usage> usage;
  // Empty: "tool_calls" when there are tool calls, else "stop".
  std::string finish_reason;
  // Streamed form: the content and reasoning are cut into this many pieces
  // (at character boundaries), tool arguments too.
  size_t stream_pieces = 3;
};

// The non-streamed response body.
Json completion_json(const Completion& completion);

// Stream chunks ("object": "chat.completion.chunk").
Json content_delta(std::string_view text);
Json reasoning_delta(std::string_view text);
// A tool call over several chunks: the id, type and name in the first, the
// arguments cut into `pieces` pieces after it.
std::vector<Json> tool_call_deltas(int index, const ToolCall& call, size_t pieces = 3);
Json finish_chunk(std::string_view reason);
// A chunk with empty "choices" and a "usage" member.
Json usage_chunk(const Usage& usage);
// The whole stream of a completion: reasoning pieces, content pieces, tool
// call pieces, the finish chunk, then the usage chunk when there is usage.
std::vector<Json> stream_chunks(const Completion& completion);

// Splits UTF-8 text into `pieces` parts of about equal size, never inside a character.
std::vector<std::string> split_text(std::string_view text, size_t pieces);

}  // namespace chat

struct EmbeddingOptions {
  size_t dimension = 8;
  // Vectors in the reply minus the inputs: -1 drops the last, +1 repeats one.
  int count_delta = 0;
  // Reply in reverse order of the inputs ("index" still names each input).
  bool shuffle = false;
};

class FakeModelServer {
 public:
  using Responder = std::function<FakeReply(const FakeRequest&)>;

  FakeModelServer();
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>/v1"
  std::string base_url() const;

  // Scripting. `route` is "METHOD /path", as the constants above.
  void push(std::string_view route, FakeReply reply);
  void push(std::string_view route, Responder responder);
  void set_default(std::string_view route, FakeReply reply);
  void set_default(std::string_view route, Responder responder);
  // Answered as JSON or as a stream, following the request's "stream" flag.
  void push_chat(chat::Completion completion);
  // Delays for the streamed form of `push_chat` replies.
  void set_chat_stream_delays(std::chrono::milliseconds headers_delay,
                              std::chrono::milliseconds chunk_delay);
  // Sees every request first; nullopt lets the route answer.
  void set_handler(std::function<std::optional<FakeReply>(const FakeRequest&)> handler);

  void set_embedding_options(EmbeddingOptions options);
  void set_models(std::vector<std::string> ids);
  void set_speech_audio(std::string bytes, std::string content_type = "audio/mpeg");
  void set_transcription_text(std::string text);

  // The vector the embeddings route gives for a text: unit length, seeded by
  // a hash of the text.
  static std::vector<float> embedding_for(std::string_view text, size_t dimension);

  // The log of requests received, in arrival order.
  std::vector<FakeRequest> requests() const;
  std::vector<FakeRequest> requests(std::string_view route) const;
  void clear_requests();
  // Waits until at least `count` requests have arrived; false on time-out.
  bool wait_for_requests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kyv::testing
