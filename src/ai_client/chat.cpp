#include "ai_client/chat.h"

#include <fmt/format.h>

#include "ai_client/diagnostics.h"
#include "ai_client/errors.h"
#include "ai_client/events.h"
#include "ai_client/hooks.h"
#include "ai_client/sanitize.h"
#include "ai_client/stream.h"
#include "core/json_parse.h"
#include "core/http.h"
#include "core/log.h"
#include "core/utf8.h"
#include "shell_common/cancel_token_store.h"

namespace kyv::ai_client {
namespace {

using Seconds = std::chrono::seconds;
using Millis = std::chrono::milliseconds;

// The required members of a chat-completions response. The record's own
// labels ("id", "object", "created", "model") are optional: compatible
// servers omit them and nothing here reads them.
std::optional<std::string> response_shape_error(const Json& body) {
  if (!body.is_object()) return "invalid type: expected a chat completion object";
  if (!body.contains("choices")) return "missing field `choices`";
  if (!body["choices"].is_array()) return "invalid type: `choices` is not an array";
  for (const Json& choice : body["choices"]) {
    if (!choice.is_object()) return "invalid type: a choice is not an object";
    for (const char* key : {"index", "message"})
      if (!choice.contains(key)) return fmt::format("missing field `{}`", key);
    if (!choice["message"].is_object() || !choice["message"].contains("role")) return "missing field `role`";
  }
  if (body.contains("usage") && !body["usage"].is_null()) {
    for (const char* key : {"prompt_tokens", "completion_tokens", "total_tokens"})
      if (!body["usage"].contains(key)) return fmt::format("missing field `{}`", key);
  }
  return std::nullopt;
}

std::string first_choice_content(const Json& response) {
  const Json& choices = response["choices"];
  if (choices.empty()) return {};
  const Json& message = choices[0]["message"];
  auto it = message.find("content");
  if (it == message.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

std::string clean_answer(std::string_view raw, bool count_chars) {
  std::string answer = sanitize_llm_output(raw);
  size_t length = count_chars ? utf8::char_count(answer) : answer.size();
  log::raw(fmt::format("[AI chat] <<< response ({} chars):\n{}", length, answer));
  return answer;
}

// Every time-out text of the plain calls says "timed out", so that callers
// classifying errors recognise it; the user's explanation follows.
std::string plain_vision_timeout_text(uint64_t body_size) {
  return "stream timed out: " + vision_timeout_text(body_size);
}

// Reads a whole stream into content and reasoning, for the plain calls.
struct PlainRead {
  std::string content;
  std::string reasoning;
  std::optional<CompletionFinishReason> finish_reason;
};

Result<PlainRead> read_plain(ChatChunkStream& stream, const std::function<void(std::string_view)>& on_content,
                             bool stop_on_malformed, std::string_view malformed_tag) {
  PlainRead out;
  uint32_t items = 0;
  for (;;) {
    StreamNext next = stream.next(stream_item_timeout(items));
    if (next.kind == StreamNext::Kind::End) return out;
    if (next.kind == StreamNext::Kind::TimedOut) return fail(stream_timeout_text(items));
    if (items != UINT32_MAX) ++items;
    if (next.kind == StreamNext::Kind::Error) {
      if (!stop_on_malformed && is_malformed_chunk_error(next.error)) {
        log::raw(fmt::format("{} skip malformed chunk: {}", malformed_tag, next.error));
        continue;
      }
      return fail(std::move(next.error));
    }
    if (auto it = next.chunk.find("choices"); it != next.chunk.end() && it->is_array() && !it->empty())
      if (auto reason = parse_finish_reason_json((*it)[0])) out.finish_reason = reason;
    StreamDeltaParts parts = extract_stream_delta_parts(next.chunk);
    if (!parts.content.empty()) {
      out.content += parts.content;
      if (on_content) on_content(parts.content);
    } else {
      out.reasoning += parts.reasoning;
    }
  }
}

struct StreamFlow {
  std::string_view tag;          // "[AI chat_stream]" or "[AI chat_stream_collect]"
  std::string_view path;         // latency marker path
  std::string_view malformed_prefix;
  bool hide_tool_call_markup;
};

struct StreamOutcome {
  enum class End { Completed, Cancelled } end = End::Completed;
  std::string raw_content;
  std::optional<CompletionFinishReason> finish_reason;
  std::string answer;
  std::string thinking;
  uint32_t budget = 0;
};

// The part shared by chat_stream and chat_stream_collect: from route to the
// end of the stream. Every way out after registration unregisters, and a
// request that got as far as opening ends in exactly one terminal event
// (done is sent by the caller).
Result<StreamOutcome> run_stream(const AppHandle& app, const StreamFlow& flow, const std::string& request_id,
                                 const Json& messages, bool emit, bool vision, bool log_messages) {
  auto route = vision ? get_vision_client_and_model(app) : get_chat_client_and_model(app);
  if (!route) return fail(route.error());
  log::raw(fmt::format("{} >>> request_id={} model={} vision={} messages={}", flow.tag, request_id, route->model, vision,
                       messages.size()));
  if (log_messages)
    for (size_t i = 0; i < messages.size(); ++i) log::raw(fmt::format("  [{}] {}", i + 1, message_preview(messages[i])));

  StreamOutcome outcome;
  outcome.budget = max_completion_tokens_inner(app, messages, nullptr, vision ? AiCapability::Vision : AiCapability::Chat);
  ChatRequest request;
  request.model = route->model;
  request.messages = messages;
  request.stream = true;
  request.max_tokens = outcome.budget;
  KYV_TRY(auto body, chat_completion_request_to_json(request, std::nullopt));
  uint64_t body_size = dump_compact(body).size();
  bool large_vision = vision && body_size >= kLargeVisionBody;
  if (large_vision)
    log::raw(fmt::format("{} 视觉流：请求体约 {} MB，首个 SSE chunk 最多等待 {}s request_id={}", flow.tag,
                         body_size / 1'048'576, kVisionFirstChunkSeconds, request_id));

  // Registered before the open, so Stop also works while it is opening.
  auto store = app.states ? app.states->get<CancelTokenStore>() : nullptr;
  std::optional<CancelToken> token;
  if (store) token = store->register_token(request_id);
  const CancelToken* cancel = token ? &*token : nullptr;
  // Only this call's own registration is dropped: a later registration of
  // the id belongs to someone else and keeps running.
  auto release = [&] {
    if (store && token) store->unregister(request_id, *token);
  };
  auto cancelled = [&]() -> Result<StreamOutcome> {
    release();
    log::raw(fmt::format("{} cancelled request_id={}", flow.tag, request_id));
    if (emit) emit_rag_answer_cancelled(app, request_id);
    outcome.end = StreamOutcome::End::Cancelled;
    return std::move(outcome);
  };
  auto failed = [&](std::string text) -> Result<StreamOutcome> {
    release();
    if (emit) emit_rag_answer_error(app, request_id, text);
    return fail(std::move(text));
  };

  Json marker_fields{{"path", flow.path}};
  hooks::append_rag_latency_marker_for_request(app, request_id, "provider_open", marker_fields);
  auto stream = chat_completion_create_stream(route->client, std::move(request), std::nullopt, app, cancel);
  if (!stream) {
    if (cancel && cancel->stopped()) return cancelled();
    return failed(stream.error());
  }

  AnswerStreamState state(flow.hide_tool_call_markup);
  uint32_t items = 0;
  bool first_delta_recorded = false;
  for (;;) {
    bool vision_wait = large_vision && items == 0;
    Millis timeout = vision_wait ? Millis(Seconds(kVisionFirstChunkSeconds)) : stream_item_timeout(items);
    StreamNext next = (*stream)->next(timeout, cancel);
    if (next.kind == StreamNext::Kind::Cancelled) return cancelled();
    if (next.kind == StreamNext::Kind::TimedOut) {
      std::string text = vision_wait ? plain_vision_timeout_text(body_size) : stream_timeout_text(items);
      log::raw(fmt::format("{} {} request_id={}", flow.tag, text, request_id));
      return failed(std::move(text));
    }
    if (next.kind == StreamNext::Kind::End) break;
    if (items != UINT32_MAX) ++items;
    if (next.kind == StreamNext::Kind::Error) {
      if (is_malformed_chunk_error(next.error)) {
        log::raw(fmt::format("{}{}", flow.malformed_prefix, next.error));
        continue;
      }
      // The body of a broken stream is what already arrived: nothing more to
      // show than the error itself.
      return failed(std::move(next.error));
    }
    if (state.on_chunk(app, request_id, emit, next.chunk) && !first_delta_recorded) {
      first_delta_recorded = true;
      hooks::append_rag_latency_marker_for_request(app, request_id, "first_delta", marker_fields);
    }
  }
  release();
  outcome.raw_content = std::move(state.raw_content);
  outcome.finish_reason = state.finish_reason;
  outcome.thinking = state.sanitizer.thinking_full();
  outcome.answer = std::move(state.sanitizer).finish();
  return outcome;
}

}  // namespace

bool AnswerStreamState::on_chunk(const AppHandle& app, std::string_view request_id, bool emit, const Json& chunk) {
  if (auto it = chunk.find("choices"); it != chunk.end() && it->is_array() && !it->empty())
    if (auto reason = parse_finish_reason_json((*it)[0])) finish_reason = reason;
  StreamDeltaParts parts = extract_stream_delta_parts(chunk);
  raw_content += parts.content;
  if (parts.content.empty() && parts.reasoning.empty()) return false;
  return emit_rag_stream_text_deltas(app, request_id, emit, sanitizer, parts.content, parts.reasoning);
}

Result<Json> chat_completion_create(const EndpointClient& client, ChatRequest request,
                                    std::optional<std::string_view> prompt_cache_key, const CancelToken* cancel,
                                    std::optional<HttpErrorAnswer>* error_answer) {
  KYV_TRY(auto body_json, chat_completion_request_to_json(request, prompt_cache_key));
  log::raw(fmt::format("[chat_completion_create] 请求模型: {}", request.model));
  std::string url = client.url("/chat/completions");
  std::string body = dump_compact(body_json);
  console_diag("chat_http", fmt::format("POST chat/completions model={} stream={} body_bytes={} url={}", request.model,
                                        request.stream.value_or(false), body.size(), url));
  http::Request http_request;
  http_request.method = "POST";
  http_request.url = url;
  http_request.headers = client.headers();
  http_request.headers.emplace_back("Content-Type", "application/json");
  http_request.body = std::move(body);
  http_request.connect_timeout = kConnectTimeout;
  http_request.overall_timeout = kNonStreamRequestTimeout;
  if (cancel) http_request.cancel = *cancel;
  auto response = http::send(http_request);
  if (!response) {
    // The transport's texts tell a failure before the answer from one while
    // reading it.
    if (response.error().starts_with("error reading response body"))
      return fail(fmt::format("chat/completions 读取响应失败: {}", response.error()));
    std::string text = fmt::format("chat/completions 请求失败: {}", response.error());
    log::raw(fmt::format("[chat_completion_create] 错误: {}", text));
    console_diag("chat_http", fmt::format("send_err {}", text));
    return fail(text);
  }
  console_diag("chat_http", fmt::format("response status={} body_bytes={}", response->status, response->body.size()));
  if (!response->success()) {
    std::string text = format_chat_completion_http_error(static_cast<uint16_t>(response->status), response->body);
    log::raw(fmt::format("[chat_completion_create] HTTP 错误: {}", text));
    if (error_answer) *error_answer = HttpErrorAnswer{static_cast<uint16_t>(response->status), std::move(response->body)};
    return fail(text);
  }
  std::string preview = utf8::truncate_chars(utf8::from_lossy(response->body), 400);
  auto answer = parse_json_unmarked(response->body);
  if (!answer)
    return fail(fmt::format("chat/completions 响应 JSON 解析失败: {}; body 前缀: {}", answer.error(), preview));
  Json parsed = std::move(*answer);
  log_prompt_cache_usage_from_response_json(parsed, request.model, prompt_cache_key);
  if (auto shape = response_shape_error(parsed))
    return fail(fmt::format("chat/completions 响应 JSON 解析失败: {}; body 前缀: {}", *shape, preview));
  return parsed;
}

Result<std::string> chat(const AppHandle& app, Json messages) {
  KYV_TRY(auto route, get_chat_client_and_model(app));
  log_chat_request(route.model, messages);
  ChatRequest request;
  request.model = route.model;
  request.max_tokens = max_completion_tokens_inner(app, messages, nullptr, AiCapability::Chat);
  request.messages = std::move(messages);
  request.stream = true;
  KYV_TRY(auto stream, chat_completion_create_stream(route.client, std::move(request), std::nullopt, app));
  auto read = read_plain(*stream, nullptr, /*stop_on_malformed=*/true, "");
  if (!read) {
    log::raw(fmt::format("[chat_stream_collect_simple] 流式响应错误: {}", read.error()));
    return fail(fmt::format("流式响应错误: {}", read.error()));
  }
  return clean_answer(read->content.empty() ? read->reasoning : read->content, /*count_chars=*/false);
}

namespace {
// A non-streamed request without tools.
ChatRequest plain_request(const std::string& model, Json messages, uint32_t max_tokens) {
  ChatRequest request;
  request.model = model;
  request.messages = std::move(messages);
  request.max_tokens = max_tokens;
  request.stream = false;
  return request;
}
}  // namespace

Result<std::string> chat_non_stream(const AppHandle& app, Json messages) {
  return chat_non_stream_with_max_tokens(app, std::move(messages), std::nullopt);
}

Result<std::string> chat_non_stream_with_max_tokens(const AppHandle& app, Json messages,
                                                    std::optional<uint32_t> max_tokens) {
  console_diag("chat_non_stream", "enter");
  KYV_TRY(auto route, get_chat_client_and_model(app));
  log_chat_request(route.model, messages);
  uint32_t limit = max_tokens ? *max_tokens : max_completion_tokens_inner(app, messages, nullptr, AiCapability::Chat);
  ChatRequest request = plain_request(route.model, std::move(messages), limit);
  console_diag("chat_non_stream", fmt::format("calling chat_completion_create max_tokens={}", limit));
  KYV_TRY(auto response, chat_completion_create(route.client, std::move(request), std::nullopt));
  console_diag("chat_non_stream", "chat_completion_create returned");
  std::string answer = clean_answer(first_choice_content(response), /*count_chars=*/true);
  console_diag("chat_non_stream", fmt::format("done out_chars={}", utf8::char_count(answer)));
  return answer;
}

Result<std::string> chat_cancellable(const AppHandle& app, Json messages, const std::string& request_id) {
  auto store = app.states ? app.states->get<CancelTokenStore>() : nullptr;
  if (store && store->cancel_pending(request_id)) return fail(std::string(kCancelledText));
  KYV_TRY(auto route, get_chat_client_and_model(app));
  log_chat_request(route.model, messages);
  const uint32_t limit = max_completion_tokens_inner(app, messages, nullptr, AiCapability::Chat);
  ChatRequest request = plain_request(route.model, std::move(messages), limit);
  // The request's token aborts the transfer at a cancel; a token the store
  // lets go of (replaced or released elsewhere) ends the call the same way.
  CancelToken token;
  if (store) token = store->register_token(request_id);
  auto response = chat_completion_create(route.client, std::move(request), std::nullopt, &token);
  const bool stopped = token.stopped();
  if (store) store->unregister(request_id, token);
  if (stopped || (store && store->cancel_pending(request_id))) return fail(std::string(kCancelledText));
  KYV_TRY(auto body, std::move(response));
  return clean_answer(first_choice_content(body), /*count_chars=*/true);
}

Result<std::string> chat_non_stream_for_memory_background(const AppHandle& app, Json messages) {
  KYV_TRY(auto memory, try_resolve_memory_background_chat(app));
  if (!memory) return chat_non_stream(app, std::move(messages));
  console_diag("chat_non_stream", "enter memory_route");
  log_chat_request(memory->model, messages);
  uint32_t limit =
      memory->max_tokens ? *memory->max_tokens : max_completion_tokens_inner(app, messages, nullptr, AiCapability::Chat);
  ChatRequest request;
  request.model = memory->model;
  request.messages = std::move(messages);
  request.max_tokens = limit;
  request.stream = false;
  KYV_TRY(auto response, chat_completion_create(memory->client, std::move(request), std::nullopt));
  return clean_answer(first_choice_content(response), /*count_chars=*/true);
}

Result<void> chat_stream(const AppHandle& app, const ChatStreamOptions& options, std::string* answer_out) {
  static const StreamFlow flow{"[AI chat_stream]", "chat_stream", "rag stream: skip malformed chunk: ", false};
  KYV_TRY(auto outcome, run_stream(app, flow, options.request_id, options.messages, options.emit_events,
                                   options.vision, /*log_messages=*/true));
  if (outcome.end == StreamOutcome::End::Cancelled) return ok();
  log::raw(fmt::format("[AI chat_stream] <<< request_id={} done full_len={} finish_reason={} max_tokens={}:\n{}",
                       options.request_id, outcome.raw_content.size(), finish_reason_log_name(outcome.finish_reason),
                       outcome.budget, outcome.raw_content));
  if (answer_out) *answer_out = outcome.answer;
  if (options.emit_events)
    emit_rag_answer_done_event(app, options.request_id, outcome.answer, options.is_continuation, options.sources,
                               options.reply_role, {}, outcome.thinking);
  return ok();
}

Result<CollectedStream> chat_stream_collect(const AppHandle& app, const ChatStreamCollectOptions& options) {
  static const StreamFlow flow{"[AI chat_stream_collect]", "chat_stream_collect",
                               "[AI chat_stream_collect] skip malformed chunk: ", true};
  KYV_TRY(auto outcome, run_stream(app, flow, options.request_id, options.messages, options.emit_events,
                                   options.vision, /*log_messages=*/false));
  if (outcome.end == StreamOutcome::End::Cancelled) return fail(std::string(kCancelledText));
  log::raw(fmt::format("[AI chat_stream_collect] <<< done request_id={} total={} chars finish_reason={} max_tokens={}",
                       options.request_id, outcome.raw_content.size(), finish_reason_log_name(outcome.finish_reason),
                       outcome.budget));
  if (options.emit_events) {
    size_t sources = options.sources.is_array() ? options.sources.size() : 0;
    log::raw(fmt::format("[AI chat_stream_collect] emit rag-answer-done request_id={} sources={} images={} reply_role={}",
                         options.request_id, sources, options.images.size(),
                         options.reply_role ? fmt::format("Some(\"{}\")", *options.reply_role) : std::string("None")));
    for (size_t i = 0; i < options.images.size(); ++i)
      log::raw(fmt::format("[AI chat_stream_collect]   image[{}]={}", i + 1, shorten_image_url_for_log(options.images[i])));
    emit_rag_answer_done_event(app, options.request_id, outcome.answer, false, options.sources, options.reply_role,
                               options.images, outcome.thinking);
  }
  return CollectedStream{std::move(outcome.answer), std::move(outcome.raw_content), outcome.finish_reason};
}

Result<std::string> chat_stream_collect_with_progress(const AppHandle& app, Json messages,
                                                      const std::function<void(std::string_view)>& on_delta) {
  KYV_TRY(auto route, get_chat_client_and_model(app));
  log::raw(fmt::format("[AI chat_stream_collect_with_progress] >>> model={} messages={}", route.model, messages.size()));
  uint32_t budget = max_completion_tokens_inner(app, messages, nullptr, AiCapability::Chat);
  ChatRequest request;
  request.model = route.model;
  request.messages = std::move(messages);
  request.stream = true;
  request.max_tokens = budget;
  KYV_TRY(auto stream, chat_completion_create_stream(route.client, std::move(request), std::nullopt, app));
  StreamingLlmOutputSanitizer sanitizer(false);
  auto on_content = [&](std::string_view content) {
    std::string visible = sanitizer.push_chunk(content);
    if (!visible.empty() && on_delta) on_delta(visible);
  };
  auto read = read_plain(*stream, on_content, /*stop_on_malformed=*/false, "[AI chat_stream_collect_with_progress]");
  if (!read) return fail(read.error());
  log::raw(fmt::format("[AI chat_stream_collect_with_progress] <<< done total={} chars finish_reason={} max_tokens={}",
                       utf8::char_count(read->content), finish_reason_log_name(read->finish_reason), budget));
  if (!read->content.empty()) return std::move(sanitizer).finish();
  // No content at all: the reasoning is all the model said.
  std::string answer = sanitize_llm_output(read->reasoning);
  if (!answer.empty() && on_delta) on_delta(answer);
  return answer;
}

}  // namespace kyv::ai_client
