#include "support/fake_model_server.h"
#include "support/time_scale.h"

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace kyv::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Value of `key="..."` or `key=...` in a header value such as Content-Disposition.
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  size_t pos = 0;
  while (pos < value.size()) {
    size_t semi = value.find(';', pos);
    std::string_view item = trim(value.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    pos = semi == std::string_view::npos ? value.size() : semi + 1;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower(trim(item.substr(0, eq))) != key) continue;
    std::string_view v = trim(item.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    return std::string(v);
  }
  return std::nullopt;
}

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

uint64_t splitmix64(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

Json chunk_with_delta(Json delta, Json finish_reason = nullptr) {
  Json choice = {{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", std::move(finish_reason)}};
  return Json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"created", 1700000000},
              {"model", chat::kModel},
              {"choices", Json::array({std::move(choice)})}};
}

Json usage_json(const chat::Usage& u) {
  return Json{{"prompt_tokens", u.prompt_tokens},
              {"completion_tokens", u.completion_tokens},
              {"total_tokens", u.prompt_tokens + u.completion_tokens}};
}

std::string finish_reason_of(const chat::Completion& c) {
  if (!c.finish_reason.empty()) return c.finish_reason;
  return c.tool_calls.empty() ? "stop" : "tool_calls";
}

}  // namespace

// ---------------------------------------------------------------------------
// FakeRequest

std::optional<std::string> FakeRequest::header(std::string_view name) const {
  std::string key = lower(name);
  for (const auto& [n, v] : headers)
    if (n == key) return v;
  return std::nullopt;
}

Json FakeRequest::json() const { return Json::parse(body, nullptr, false); }

std::vector<FormPart> FakeRequest::form_parts() const {
  std::vector<FormPart> parts;
  auto type = header("content-type");
  if (!type || !lower(*type).starts_with("multipart/form-data")) return parts;
  auto boundary = header_param(*type, "boundary");
  if (!boundary) return parts;
  std::string delimiter = "--" + *boundary;
  size_t pos = body.find(delimiter);
  while (pos != std::string::npos) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) break;  // closing delimiter
    if (body.compare(pos, 2, "\r\n") == 0) pos += 2;
    size_t head_end = body.find("\r\n\r\n", pos);
    if (head_end == std::string::npos) break;
    size_t next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string::npos) break;
    FormPart part;
    std::string_view head(body.data() + pos, head_end - pos);
    size_t line_start = 0;
    while (line_start <= head.size()) {
      size_t line_end = head.find("\r\n", line_start);
      std::string_view line = head.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos : line_end - line_start);
      auto colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string name = lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
          part.name = header_param(value, "name").value_or("");
          part.filename = header_param(value, "filename");
        } else if (name == "content-type") {
          part.content_type = std::string(value);
        }
      }
      if (line_end == std::string_view::npos) break;
      line_start = line_end + 2;
    }
    part.data = body.substr(head_end + 4, next - (head_end + 4));
    parts.push_back(std::move(part));
    pos = next + 2;
  }
  return parts;
}

// ---------------------------------------------------------------------------
// FakeReply

FakeReply FakeReply::json(const Json& body, int status) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = body.dump();
  return r;
}

FakeReply FakeReply::error(int status, std::string message, std::string type,
                           std::optional<std::string> code) {
  Json err = {{"message", std::move(message)}, {"type", std::move(type)}, {"code", nullptr}};
  if (code) err["code"] = *code;
  return json(Json{{"error", std::move(err)}}, status);
}

FakeReply FakeReply::bytes(std::string body, std::string content_type) {
  FakeReply r;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::sse(const std::vector<std::string>& data, bool done) {
  FakeReply r;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.chunked = true;
  for (const auto& d : data) r.chunks.push_back("data: " + d + "\n\n");
  if (done) r.chunks.push_back("data: [DONE]\n\n");
  return r;
}

FakeReply FakeReply::sse_json(const std::vector<Json>& chunks, bool done) {
  std::vector<std::string> data;
  data.reserve(chunks.size());
  for (const auto& c : chunks) data.push_back(c.dump());
  return sse(data, done);
}

FakeReply& FakeReply::cut_after(size_t count) {
  chunked = true;
  if (chunks.size() > count) chunks.resize(count);
  end = StreamEnd::kCut;
  return *this;
}

// ---------------------------------------------------------------------------
// chat builders

namespace chat {

std::vector<std::string> split_text(std::string_view text, size_t pieces) {
  std::vector<std::string> out;
  if (text.empty()) return out;
  // Start offsets of the characters.
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  pieces = std::clamp<size_t>(pieces, 1, starts.size());
  size_t per = (starts.size() + pieces - 1) / pieces;
  for (size_t c = 0; c < starts.size(); c += per) {
    size_t from = starts[c];
    size_t to = c + per < starts.size() ? starts[c + per] : text.size();
    out.emplace_back(text.substr(from, to - from));
  }
  return out;
}

Json completion_json(const Completion& c) {
  Json message = {{"role", "assistant"}};
  message["content"] = c.content.empty() && !c.tool_calls.empty() ? Json(nullptr) : Json(c.content);
  if (c.reasoning_content) message["reasoning_content"] = *c.reasoning_content;
  if (!c.tool_calls.empty()) {
    Json calls = Json::array();
    for (const auto& t : c.tool_calls)
      calls.push_back({{"id", t.id}, {"type", "function"}, {"function", {{"name", t.name}, {"arguments", t.arguments}}}});
    message["tool_calls"] = std::move(calls);
  }
  Json body = {{"id", "chatcmpl-fake"},
               {"object", "chat.completion"},
               {"created", 1700000000},
               {"model", kModel},
               {"choices", Json::array({Json{{"index", 0}, {"message", std::move(message)}, {"finish_reason", finish_reason_of(c)}}})}};
  if (c.usage) body["usage"] = usage_json(*c.usage);
  return body;
}

Json content_delta(std::string_view text) { return chunk_with_delta(Json{{"content", text}}); }

Json reasoning_delta(std::string_view text) {
  return chunk_with_delta(Json{{"reasoning_content", text}});
}

std::vector<Json> tool_call_deltas(int index, const ToolCall& call, size_t pieces) {
  std::vector<Json> out;
  Json first = {{"index", index},
                {"id", call.id},
                {"type", "function"},
                {"function", {{"name", call.name}, {"arguments", ""}}}};
  out.push_back(chunk_with_delta(Json{{"tool_calls", Json::array({std::move(first)})}}));
  for (auto& piece : split_text(call.arguments, pieces)) {
    Json more = {{"index", index}, {"function", {{"arguments", piece}}}};
    out.push_back(chunk_with_delta(Json{{"tool_calls", Json::array({std::move(more)})}}));
  }
  return out;
}

Json finish_chunk(std::string_view reason) { return chunk_with_delta(Json::object(), Json(reason)); }

Json usage_chunk(const Usage& usage) {
  return Json{{"id", "chatcmpl-fake"},
              {"object", "chat.completion.chunk"},
              {"created", 1700000000},
              {"model", kModel},
              {"choices", Json::array()},
              {"usage", usage_json(usage)}};
}

std::vector<Json> stream_chunks(const Completion& c) {
  std::vector<Json> out;
  out.push_back(chunk_with_delta(Json{{"role", "assistant"}, {"content", ""}}));
  if (c.reasoning_content)
    for (auto& piece : split_text(*c.reasoning_content, c.stream_pieces)) out.push_back(reasoning_delta(piece));
  for (auto& piece : split_text(c.content, c.stream_pieces)) out.push_back(content_delta(piece));
  for (size_t i = 0; i < c.tool_calls.size(); ++i)
    for (auto& chunk : tool_call_deltas(static_cast<int>(i), c.tool_calls[i], c.stream_pieces))
      out.push_back(std::move(chunk));
  out.push_back(finish_chunk(finish_reason_of(c)));
  if (c.usage) out.push_back(usage_chunk(*c.usage));
  return out;
}

}  // namespace chat

// ---------------------------------------------------------------------------
// Server

struct FakeModelServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  uint16_t port = 0;
  std::thread accept_thread;

  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
    bool done = false;  // guarded by mu; the socket is closed once this is set
  };

  mutable std::mutex mu;
  mutable std::condition_variable cv;  // stop signal for delays; request arrivals
  bool stopping = false;                                   // guarded by mu
  std::list<Connection> connections;                       // guarded by mu
  std::map<std::string, std::deque<Responder>, std::less<>> queues;  // guarded by mu
  std::map<std::string, Responder, std::less<>> defaults;  // guarded by mu
  std::function<std::optional<FakeReply>(const FakeRequest&)> handler;  // guarded by mu
  EmbeddingOptions embedding;                              // guarded by mu
  std::vector<std::string> models{"fake-model", "fake-embedding"};  // guarded by mu
  std::string speech_audio = "FAKE-AUDIO-BYTES";           // guarded by mu
  std::string speech_type = "audio/mpeg";                  // guarded by mu
  std::string transcription = "fake transcription";        // guarded by mu
  std::chrono::milliseconds chat_headers_delay{0};         // guarded by mu
  std::chrono::milliseconds chat_chunk_delay{0};           // guarded by mu
  std::vector<FakeRequest> log;                            // guarded by mu

  // Waits for the delay unless the server stops first; false when stopping.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    if (d.count() <= 0) return !stopping;
    return !cv.wait_for(lock, d, [&] { return stopping; });
  }

  Responder chat_responder(chat::Completion c) {
    return [this, c = std::move(c)](const FakeRequest& req) {
      Json body = req.json();
      bool stream = body.is_object() && body.value("stream", false);
      if (!stream) return FakeReply::json(chat::completion_json(c));
      FakeReply r = FakeReply::sse_json(chat::stream_chunks(c));
      std::lock_guard lock(mu);
      r.headers_delay = chat_headers_delay;
      r.chunk_delay = chat_chunk_delay;
      return r;
    };
  }

  FakeReply embeddings(const FakeRequest& req) {
    EmbeddingOptions opt;
    {
      std::lock_guard lock(mu);
      opt = embedding;
    }
    Json body = req.json();
    if (!body.is_object() || !body.contains("input"))
      return FakeReply::error(400, "missing field `input`");
    std::vector<std::string> inputs;
    const Json& input = body["input"];
    if (input.is_string()) {
      inputs.push_back(input.get<std::string>());
    } else if (input.is_array()) {
      for (const auto& v : input) inputs.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    } else {
      return FakeReply::error(400, "invalid type for `input`");
    }
    Json data = Json::array();
    size_t tokens = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
      Json vec = Json::array();
      for (float f : FakeModelServer::embedding_for(inputs[i], opt.dimension)) vec.push_back(f);
      data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", std::move(vec)}});
      tokens += inputs[i].size() / 4 + 1;
    }
    if (opt.count_delta < 0) {
      for (int k = 0; k < -opt.count_delta && !data.empty(); ++k) data.erase(data.end() - 1);
    } else if (opt.count_delta > 0 && !data.empty()) {
      for (int k = 0; k < opt.count_delta; ++k) {
        Json extra = data.back();
        extra["index"] = data.size();
        data.push_back(std::move(extra));
      }
    }
    if (opt.shuffle) std::reverse(data.begin(), data.end());
    return FakeReply::json({{"object", "list"},
                            {"data", std::move(data)},
                            {"model", body.value("model", std::string("fake-embedding"))},
                            {"usage", {{"prompt_tokens", tokens}, {"total_tokens", tokens}}}});
  }

  void install_defaults() {
    defaults[std::string(kChatRoute)] = chat_responder(chat::Completion{.content = "fake reply"});
    defaults[std::string(kEmbeddingsRoute)] = [this](const FakeRequest& r) { return embeddings(r); };
    defaults[std::string(kModelsRoute)] = [this](const FakeRequest&) {
      Json data = Json::array();
      std::lock_guard lock(mu);
      for (const auto& id : models)
        data.push_back({{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "fake"}});
      return FakeReply::json({{"object", "list"}, {"data", std::move(data)}});
    };
    defaults[std::string(kSpeechRoute)] = [this](const FakeRequest&) {
      std::lock_guard lock(mu);
      return FakeReply::bytes(speech_audio, speech_type);
    };
    defaults[std::string(kTranscriptionsRoute)] = [this](const FakeRequest& r) {
      bool has_file = false;
      for (const auto& p : r.form_parts())
        if (p.name == "file" && p.filename) has_file = true;
      if (!has_file) return FakeReply::error(400, "missing file");
      std::lock_guard lock(mu);
      return FakeReply::json({{"text", transcription}});
    };
  }

  FakeReply answer(const FakeRequest& req) {
    Responder responder;
    std::function<std::optional<FakeReply>(const FakeRequest&)> hook;
    {
      std::lock_guard lock(mu);
      hook = handler;
    }
    if (hook) {
      if (auto reply = hook(req)) return std::move(*reply);
    }
    {
      std::lock_guard lock(mu);
      std::string route = req.route();
      if (auto q = queues.find(route); q != queues.end() && !q->second.empty()) {
        responder = std::move(q->second.front());
        q->second.pop_front();
      } else if (auto d = defaults.find(route); d != defaults.end()) {
        responder = d->second;
      }
    }
    if (!responder) return FakeReply::error(404, fmt::format("no route for {}", req.route()), "not_found");
    return responder(req);
  }

  // Writes the reply; false when the connection must close afterwards.
  bool write_reply(tcp::socket& socket, const FakeReply& reply, bool keep_alive) {
    if (!pause(reply.headers_delay)) return false;
    bool chunked = reply.chunked || !reply.chunks.empty();
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status,
                                   std::string_view(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))));
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    if (chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else
      head += fmt::format("Content-Length: {}\r\n", reply.body.size());
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    beast::error_code ec;
    if (!chunked) {
      head += reply.body;
      asio::write(socket, asio::buffer(head), ec);
      return !ec && keep_alive;
    }
    asio::write(socket, asio::buffer(head), ec);
    if (ec) return false;
    for (size_t i = 0; i < reply.chunks.size(); ++i) {
      const std::string& piece = reply.chunks[i];
      if (!pause(reply.chunk_delay)) return false;
      if (reply.before_chunk) reply.before_chunk(i);
      if (piece.empty()) continue;  // an empty chunk would end the body
      std::string frame = fmt::format("{:x}\r\n", piece.size()) + piece + "\r\n";
      asio::write(socket, asio::buffer(frame), ec);
      if (ec) return false;
    }
    if (reply.end == StreamEnd::kCut) return false;
    asio::write(socket, asio::buffer(std::string_view("0\r\n\r\n")), ec);
    return !ec && keep_alive;
  }

  void serve(std::shared_ptr<tcp::socket> socket, std::list<Connection>::iterator self) {
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::string_body> parser;
      parser.body_limit(1024ull * 1024 * 1024);
      beast::error_code ec;
      bhttp::read_header(*socket, buffer, parser, ec);
      if (ec) break;
      if (lower(std::string(parser.get()[bhttp::field::expect])) == "100-continue") {
        asio::write(*socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        if (ec) break;
      }
      bhttp::read(*socket, buffer, parser, ec);
      if (ec) break;
      const auto& msg = parser.get();
      FakeRequest req;
      req.method = std::string(msg.method_string());
      req.target = std::string(msg.target());
      req.path = req.target.substr(0, req.target.find('?'));
      for (const auto& field : msg) req.headers.emplace_back(lower(field.name_string()), std::string(field.value()));
      req.body = msg.body();
      bool keep_alive = msg.keep_alive();
      {
        std::lock_guard lock(mu);
        log.push_back(req);
      }
      cv.notify_all();
      FakeReply reply = answer(req);
      if (!write_reply(*socket, reply, keep_alive)) break;
    }
    std::lock_guard lock(mu);
    beast::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
    socket->close(ignored);
    self->done = true;
  }

  void accept_loop() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      beast::error_code ec;
      acceptor.accept(*socket, ec);
      std::lock_guard lock(mu);
      if (stopping) return;
      if (ec) continue;
      // Stream chunks go out as written, not held back for coalescing.
      socket->set_option(tcp::no_delay(true), ec);
      // Join the threads of connections that have ended.
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      connections.emplace_back();
      auto it = std::prev(connections.end());
      it->socket = socket;
      it->thread = std::thread([this, socket, it] { serve(socket, it); });
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    cv.notify_all();
    // Wake the blocked accept with a connection of our own.
    {
      beast::error_code ec;
      tcp::socket poke(io);
      poke.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    }
    accept_thread.join();
    std::list<Connection> all;
    {
      std::lock_guard lock(mu);
      for (auto& c : connections)
        if (!c.done) ::shutdown(c.socket->native_handle(), SHUT_RDWR);
      all.splice(all.end(), connections);
    }
    for (auto& c : all) c.thread.join();
  }
};

FakeModelServer::FakeModelServer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->install_defaults();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeModelServer::~FakeModelServer() { impl_->stop(); }

uint16_t FakeModelServer::port() const { return impl_->port; }

std::string FakeModelServer::base_url() const { return fmt::format("http://127.0.0.1:{}/v1", impl_->port); }

void FakeModelServer::push(std::string_view route, FakeReply reply) {
  push(route, Responder([reply = std::move(reply)](const FakeRequest&) { return reply; }));
}

void FakeModelServer::push(std::string_view route, Responder responder) {
  std::lock_guard lock(impl_->mu);
  impl_->queues[std::string(route)].push_back(std::move(responder));
}

void FakeModelServer::set_default(std::string_view route, FakeReply reply) {
  set_default(route, Responder([reply = std::move(reply)](const FakeRequest&) { return reply; }));
}

void FakeModelServer::set_default(std::string_view route, Responder responder) {
  std::lock_guard lock(impl_->mu);
  impl_->defaults[std::string(route)] = std::move(responder);
}

void FakeModelServer::push_chat(chat::Completion completion) {
  push(kChatRoute, impl_->chat_responder(std::move(completion)));
}

void FakeModelServer::set_chat_stream_delays(std::chrono::milliseconds headers_delay,
                                             std::chrono::milliseconds chunk_delay) {
  std::lock_guard lock(impl_->mu);
  impl_->chat_headers_delay = headers_delay;
  impl_->chat_chunk_delay = chunk_delay;
}

void FakeModelServer::set_handler(std::function<std::optional<FakeReply>(const FakeRequest&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void FakeModelServer::set_embedding_options(EmbeddingOptions options) {
  std::lock_guard lock(impl_->mu);
  impl_->embedding = options;
}

void FakeModelServer::set_models(std::vector<std::string> ids) {
  std::lock_guard lock(impl_->mu);
  impl_->models = std::move(ids);
}

void FakeModelServer::set_speech_audio(std::string bytes, std::string content_type) {
  std::lock_guard lock(impl_->mu);
  impl_->speech_audio = std::move(bytes);
  impl_->speech_type = std::move(content_type);
}

void FakeModelServer::set_transcription_text(std::string text) {
  std::lock_guard lock(impl_->mu);
  impl_->transcription = std::move(text);
}

std::vector<float> FakeModelServer::embedding_for(std::string_view text, size_t dimension) {
  uint64_t state = fnv1a(text);
  std::vector<float> v(dimension);
  double norm = 0;
  for (auto& x : v) {
    double unit = static_cast<double>(splitmix64(state) >> 11) * 0x1.0p-53;  // [0, 1)
    x = static_cast<float>(unit * 2.0 - 1.0);
    norm += static_cast<double>(x) * x;
  }
  norm = std::sqrt(norm);
  if (norm > 0)
    for (auto& x : v) x = static_cast<float>(x / norm);
  return v;
}

std::vector<FakeRequest> FakeModelServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<FakeRequest> FakeModelServer::requests(std::string_view route) const {
  std::vector<FakeRequest> out;
  std::lock_guard lock(impl_->mu);
  for (const auto& r : impl_->log)
    if (r.route() == route) out.push_back(r);
  return out;
}

void FakeModelServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

bool FakeModelServer::wait_for_requests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  return impl_->cv.wait_for(lock, scaled(timeout), [&] { return impl_->log.size() >= count; });
}

}  // namespace kyv::testing
