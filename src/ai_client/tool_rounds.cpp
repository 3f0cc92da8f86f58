#include "ai_client/tool_rounds.h"

#include <limits>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "ai_client/chat.h"
#include "ai_client/errors.h"
#include "ai_client/events.h"
#include "ai_client/hooks.h"
#include "ai_client/request.h"
#include "ai_client/sanitize.h"
#include "ai_client/stream.h"
#include "ai_client/token_estimate.h"
#include "ai_client/tool_call_respond.h"
#include "ai_client/tool_round_settings.h"
#include "core/env.h"
#include "core/log.h"
#include "core/utf8.h"
#include "shell_common/cancel_token_store.h"

namespace kyv::ai_client {
namespace {

using Millis = std::chrono::milliseconds;
using Seconds = std::chrono::seconds;

constexpr std::string_view kNoChoicesText = "模型响应无 choices";

uint32_t cap_u32(uint64_t value) {
  return value > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(value);
}

// A non-negative integer member, capped to 32 bits.
std::optional<uint32_t> u32_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return cap_u32(it->get<uint64_t>());
  if (it->is_number_integer() && it->get<int64_t>() >= 0) return cap_u32(static_cast<uint64_t>(it->get<int64_t>()));
  return std::nullopt;
}

// Text in the quoted, escaped form of the log lines.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{{{:x}}}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string debug_role(const std::optional<std::string>& role) {
  return role ? fmt::format("Some({})", debug_quoted(*role)) : std::string("None");
}

bool streaming_switched_off() {
  auto value = env::get("KYV_CHAT_TOOLS_USE_STREAMING");
  if (!value) return false;
  std::string v = utf8::to_ascii_lower(utf8::trim(*value));
  return v == "0" || v == "no" || v == "off" || v == "false";
}

// The request id's registration in the CancelTokenStore, when the
// application manages one.
class Registration {
 public:
  Registration(const AppHandle& app, const std::string& request_id)
      : store_(app.states ? app.states->get<CancelTokenStore>() : nullptr), request_id_(request_id) {
    if (store_) token_ = store_->register_token(request_id_);
  }
  const CancelToken* token() const { return token_ ? &*token_ : nullptr; }
  // A registration replaced or dropped elsewhere ends the round like a cancel.
  bool cancelled() const { return token_ && token_->stopped(); }
  // Leaves the id's registration only while it is still this round's, so a
  // later registration of the same id is left running.
  void release() const {
    if (store_ && token_) store_->unregister(request_id_, *token_);
  }

 private:
  std::shared_ptr<CancelTokenStore> store_;
  std::string request_id_;
  std::optional<CancelToken> token_;
};

// What every round reads before it sends anything.
struct Prepared {
  ClientAndModel route;
  AiCapability capability = AiCapability::Chat;
  std::optional<std::string> cache_key;
  bool respond = false;
  uint32_t max_tokens = 0;
  uint64_t tools_json_bytes = 0;
  uint64_t msg_est_input_tokens = 0;
  uint64_t tools_est_schema_tokens = 0;
};

Result<Prepared> prepare(const AppHandle& app, ToolRound& round, bool add_respond_tool) {
  sanitize_chat_placeholders_in_messages(round.messages);
  Prepared p;
  p.cache_key = resolve_prompt_cache_key(app, round.prompt_cache_hint);
  auto route = round.vision ? get_vision_client_and_model(app) : get_chat_client_and_model(app);
  if (!route) return fail(route.error());
  p.route = std::move(*route);
  p.capability = round.vision ? AiCapability::Vision : AiCapability::Chat;
  p.respond = capability_respond_finalizer_enabled(app, p.capability);
  if (add_respond_tool) round.tools = tool_call_respond::inject_respond_tool_if_enabled(std::move(round.tools), p.respond);
  p.tools_json_bytes = tools_json_char_count(round.tools);
  p.msg_est_input_tokens = estimate_messages_input_tokens(round.messages);
  p.tools_est_schema_tokens = estimate_tools_schema_tokens(round.tools);
  p.max_tokens = max_completion_tokens_inner(app, round.messages, &round.tools, p.capability);
  return p;
}

std::vector<std::string> image_list(const ToolRound& round) { return round.images.value_or(std::vector<std::string>{}); }

void log_done_lines(std::string_view tag, const ToolRound& round) {
  size_t sources = round.sources.is_array() ? round.sources.size() : 0;
  auto images = image_list(round);
  log::raw(fmt::format("{} emit rag-answer-done request_id={} sources={} images={} reply_role={}", tag, round.request_id,
                       sources, images.size(), debug_role(round.reply_role)));
  for (size_t i = 0; i < images.size(); ++i)
    log::raw(fmt::format("{}   image[{}]={}", tag, i + 1, shorten_image_url_for_log(images[i])));
}

void emit_done(const AppHandle& app, const ToolRound& round, std::string text, std::string thinking) {
  emit_rag_answer_done_event(app, round.request_id, std::move(text), false, round.sources, round.reply_role,
                             image_list(round), std::move(thinking));
}

// The end of a text round without tool calls: the done event and the text,
// or the error of an answer with nothing to show.
Result<ChatWithToolsResult> finish_text_round(const AppHandle& app, const ToolRound& round, std::string_view tag,
                                              std::string visible, std::string thinking,
                                              std::optional<CompletionFinishReason> reason);

ChatWithToolsResult text_result(std::string text, std::optional<CompletionFinishReason> reason) {
  return ChatWithToolsResult{ChatWithToolsResult::Text{std::move(text), reason}};
}

ChatWithToolsResult calls_result(std::vector<ApiToolCall> calls, std::optional<uint32_t> prompt_tokens) {
  return ChatWithToolsResult{ToolCallsCompletion{std::move(calls), prompt_tokens}};
}

// A respond call that carried the final answer: release, done event with
// empty thinking, finish reason stop when none was given.
ChatWithToolsResult respond_final(const AppHandle& app, const ToolRound& round, const Registration& registration,
                                  std::string text, std::optional<CompletionFinishReason> reason) {
  registration.release();
  if (round.emit_events) emit_done(app, round, text, "");
  return text_result(std::move(text), reason.value_or(CompletionFinishReason::Stop));
}

// ---------------------------------------------------------------------------
// Blocking round

std::optional<ApiToolCall> api_tool_call_from_json(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ApiToolCall call;
  if (auto it = value.find("id"); it != value.end() && it->is_string()) call.id = it->get<std::string>();
  if (auto it = value.find("type"); it != value.end() && it->is_string()) call.type = it->get<std::string>();
  auto fn = value.find("function");
  if (fn != value.end() && fn->is_object()) {
    if (auto it = fn->find("name"); it != fn->end() && it->is_string()) call.function.name = it->get<std::string>();
    if (auto it = fn->find("arguments"); it != fn->end()) {
      if (it->is_string()) call.function.arguments = it->get<std::string>();
      else if (!it->is_null()) call.function.arguments = it->dump();
    }
  }
  return call;
}

Result<ChatWithToolsResult> read_blocking_response(const AppHandle& app, const ToolRound& round, const Prepared& p,
                                                   const Registration& registration, const Json& response) {
  const Json* choices = response.is_object() && response.contains("choices") ? &response["choices"] : nullptr;
  if (!choices || !choices->is_array() || choices->empty()) {
    // Nothing more will come of this request id in this round.
    registration.release();
    return fail(std::string(kNoChoicesText));
  }
  const Json& choice = (*choices)[0];
  std::optional<CompletionFinishReason> reason = parse_finish_reason_json(choice);
  static const Json kEmpty = Json::object();
  const Json& message = choice.contains("message") && choice["message"].is_object() ? choice["message"] : kEmpty;

  auto tool_calls = message.find("tool_calls");
  if (tool_calls != message.end() && tool_calls->is_array() && !tool_calls->empty()) {
    std::vector<ApiToolCall> calls;
    for (const Json& item : *tool_calls)
      if (auto call = api_tool_call_from_json(item)) calls.push_back(std::move(*call));
    auto normalized = normalize_api_tool_calls(std::move(calls));
    if (!normalized) {
      if (round.emit_events) emit_rag_answer_error(app, round.request_id, normalized.error());
      registration.release();
      return fail(normalized.error());
    }
    log::raw(fmt::format("[AI tools block] <<< tool_calls count={} finish_reason={}", normalized->size(),
                         finish_reason_log_name(reason)));
    auto decided = tool_call_respond::apply_respond_finalizer(std::move(*normalized), p.respond);
    if (auto* final_text = std::get_if<tool_call_respond::RespondFinalizerOutcome::Final>(&decided.value))
      return respond_final(app, round, registration, std::move(final_text->text), reason);
    std::optional<uint32_t> prompt_tokens;
    if (auto usage = response.find("usage"); usage != response.end()) prompt_tokens = u32_member(*usage, "prompt_tokens");
    return calls_result(std::move(std::get<tool_call_respond::RespondFinalizerOutcome::Calls>(decided.value).calls),
                        prompt_tokens);
  }

  registration.release();
  auto content_it = message.find("content");
  std::string raw =
      content_it == message.end() ? std::string() : json_message_content_to_string(&*content_it).value_or("");
  StreamingLlmOutputSanitizer sanitizer(/*hide_tool_call_markup=*/true);
  sanitizer.push_chunk(raw);
  std::string visible = sanitizer.emitted_visible();
  std::string thinking = sanitizer.thinking_full();
  std::string final_text = std::move(sanitizer).finish();
  log::raw(fmt::format("[AI tools block] <<< done request_id={} total={} chars native_tool_calls=0 finish_reason={} "
                       "max_tokens={}",
                       round.request_id, raw.size(), finish_reason_log_name(reason), p.max_tokens));
  if (count_text_tool_calls(final_text) > 0) {
    log::raw("[AI tools block] <<< content has tool_calls, skip emit, return for parser");
    return text_result(std::move(final_text), reason);
  }
  return finish_text_round(app, round, "[AI tools block]", std::move(visible), std::move(thinking), reason);
}

Result<ChatWithToolsResult> finish_text_round(const AppHandle& app, const ToolRound& round, std::string_view tag,
                                              std::string visible, std::string thinking,
                                              std::optional<CompletionFinishReason> reason) {
  if (utf8::trim(visible).empty()) {
    log::raw(fmt::format("{} <<< no displayable text request_id={}", tag, round.request_id));
    if (round.emit_events) emit_rag_answer_error(app, round.request_id, kNoDisplayableAnswerText);
    return fail(std::string(kNoDisplayableAnswerText));
  }
  if (round.emit_events) {
    log_done_lines(tag, round);
    emit_done(app, round, visible, std::move(thinking));
  }
  return text_result(std::move(visible), reason);
}

// ---------------------------------------------------------------------------
// Streamed round

struct StreamState {
  std::string raw_answer;
  std::vector<StreamToolCallAccumulator> accumulators;
  std::optional<uint32_t> prompt_tokens;
  uint32_t cached_tokens = 0;
  std::optional<CompletionFinishReason> finish_reason;
  bool assistant_role_seen = false;
  uint32_t items = 0;
};

void read_usage(const Json& chunk, StreamState& state) {
  auto usage = chunk.find("usage");
  if (usage == chunk.end() || !usage->is_object()) return;
  if (auto prompt = u32_member(*usage, "prompt_tokens")) state.prompt_tokens = prompt;
  auto details = usage->find("prompt_tokens_details");
  if (details == usage->end()) return;
  if (auto cached = u32_member(*details, "cached_tokens"); cached && *cached != 0) state.cached_tokens = *cached;
}

void log_cache_usage(const StreamState& state, std::string_view model, const std::optional<std::string>& key) {
  if (!state.prompt_tokens && state.cached_tokens == 0) return;
  uint32_t prompt = state.prompt_tokens.value_or(0);
  double rate = prompt == 0 ? 0.0 : static_cast<double>(state.cached_tokens) / prompt * 100.0;
  log::raw(fmt::format("[ai_cache] model={} cache_key={} prompt_tokens={} cached_tokens={} hit_rate={:.1f}%", model,
                       key ? *key : std::string("-"), prompt, state.cached_tokens, rate));
}

}  // namespace

bool is_placeholder_only_assistant_text(std::string_view text) {
  std::string rest(utf8::trim(text));
  if (rest.empty()) return false;
  for (std::string_view mark : {"[图片]", "[媒体]", "[语音]", "[表情]", "<inline_image>", "<inline_media>",
                                "<inline_voice>", "<emoji>"}) {
    for (size_t at = rest.find(mark); at != std::string::npos; at = rest.find(mark, at)) rest.erase(at, mark.size());
  }
  // Named stickers: from the opening marker to the next closing character. An
  // opening marker with no closing character after it stays.
  for (auto [open, close] : {std::pair<std::string_view, char>{"<emoji:", '>'}, {"[表情:", ']'}}) {
    size_t from = 0;
    for (;;) {
      size_t at = rest.find(open, from);
      if (at == std::string::npos) break;
      size_t end = rest.find(close, at + open.size());
      if (end == std::string::npos) break;
      rest.erase(at, end + 1 - at);
      from = at;
    }
  }
  for (char32_t ch : utf8::chars(rest)) {
    if (utf8::is_whitespace(ch)) continue;
    if (ch < 0x80 && ch > 0x20 && ch != 0x7f && !((ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') ||
                                                   (ch >= 'A' && ch <= 'Z')))
      continue;
    switch (ch) {
      case U'！': case U'（': case U'）': case U'，': case U'：': case U'；': case U'？':
      case U'、': case U'。': case U'【': case U'】':
        continue;
      default:
        return false;
    }
  }
  return true;
}

Result<ChatWithToolsResult> chat_with_tools_blocking(const AppHandle& app, ToolRound round) {
  KYV_TRY(auto p, prepare(app, round, /*add_respond_tool=*/false));
  log::raw(fmt::format("[AI tools block] >>> request_id={} model={} vision={} messages={} tools={} tools_json_bytes={} "
                       "msg_est_input_tokens={} tools_est_schema_tokens={} max_tokens={}",
                       round.request_id, p.route.model, round.vision, round.messages.size(), round.tools.size(),
                       p.tools_json_bytes, p.msg_est_input_tokens, p.tools_est_schema_tokens, p.max_tokens));

  Registration registration(app, round.request_id);
  auto cancelled = [&](std::string_view line) -> Result<ChatWithToolsResult> {
    registration.release();
    if (!line.empty()) log::raw(fmt::format("[AI tools block] {} request_id={}", line, round.request_id));
    if (round.emit_events) emit_rag_answer_cancelled(app, round.request_id);
    return fail(std::string(kCancelledText));
  };
  if (registration.cancelled()) return cancelled("");

  ChatRequest request;
  request.model = p.route.model;
  request.messages = std::move(round.messages);
  request.tools = round.tools;  // sent also when empty
  request.max_tokens = p.max_tokens;
  request.stream = false;
  auto body = chat_completion_request_to_json(request, p.cache_key);
  if (!body) {
    registration.release();
    return fail(body.error());
  }

  AiHttpRetryPolicy policy = ai_http_retry_policy(app);
  uint32_t attempts = policy.max_retries == std::numeric_limits<uint32_t>::max() ? policy.max_retries
                                                                                  : policy.max_retries + 1;
  for (uint32_t i = 0; i < attempts; ++i) {
    // A cancel (or close) aborts the transfer itself, so nothing is left running.
    std::optional<HttpErrorAnswer> error_answer;
    Result<Json> answer =
        chat_completion_create(p.route.client, request,
                               p.cache_key ? std::optional<std::string_view>(*p.cache_key) : std::nullopt,
                               registration.token(), &error_answer);
    if (registration.cancelled()) return cancelled("cancelled");
    if (answer) return read_blocking_response(app, round, p, registration, *answer);

    const std::string& error = answer.error();
    log::raw(fmt::format("[AI tools block] 请求失败 attempt={}/{} err={}", i + 1, attempts, error));
    // What the gateway said comes from this answer itself: a failed request
    // is not sent again just to read its error.
    std::optional<DiagnosticPreview> preview;
    if (error_answer) preview = diagnostic_preview_from_response(error, error_answer->status, error_answer->body, policy);
    std::string last_error = append_diagnostic_to_client_error(error, preview, policy);
    if (i + 1 >= attempts || !is_chat_stream_open_error_retriable(error, policy)) {
      registration.release();
      if (round.emit_events) emit_rag_answer_error(app, round.request_id, last_error);
      return fail(std::move(last_error));
    }
    uint64_t delay = retry_backoff_ms(policy, i);
    log::raw(fmt::format("[AI tools block] 将在 {}ms 后重试 ({}/{})：{}", delay, i + 1, attempts - 1, error));
    if (const CancelToken* token = registration.token()) {
      if (token->wait_for(Millis(delay))) return cancelled("cancelled (during backoff)");
    } else {
      std::this_thread::sleep_for(Millis(delay));
    }
  }
  // Only reached with a policy of zero attempts.
  registration.release();
  return fail(std::string(kCancelledText));
}

Result<ChatWithToolsResult> chat_with_tools_stream(const AppHandle& app, ToolRound round) {
  KYV_TRY(auto p, prepare(app, round, /*add_respond_tool=*/true));
  log::raw(fmt::format("[AI tools stream] >>> request_id={} model={} vision={} messages={} tools={} respond_finalizer={} "
                       "tools_json_bytes={} msg_est_input_tokens={} tools_est_schema_tokens={} max_tokens={}",
                       round.request_id, p.route.model, round.vision, round.messages.size(), round.tools.size(),
                       p.respond, p.tools_json_bytes, p.msg_est_input_tokens, p.tools_est_schema_tokens, p.max_tokens));

  Registration registration(app, round.request_id);
  auto cancelled = [&]() -> Result<ChatWithToolsResult> {
    registration.release();
    log::raw(fmt::format("[AI tools stream] cancelled request_id={}", round.request_id));
    if (round.emit_events) emit_rag_answer_cancelled(app, round.request_id);
    return fail(std::string(kCancelledText));
  };
  auto failed = [&](std::string text) -> Result<ChatWithToolsResult> {
    registration.release();
    if (round.emit_events) emit_rag_answer_error(app, round.request_id, text);
    return fail(std::move(text));
  };
  if (registration.cancelled()) return cancelled();

  if (streaming_switched_off()) {
    registration.release();
    log::raw("[chat_with_tools_stream] KYV_CHAT_TOOLS_USE_STREAMING=false，使用非流式整包请求");
    return chat_with_tools_blocking(app, std::move(round));
  }

  // The fallback round gets the same inputs as this one.
  ToolRound fallback = round;
  log::raw("[chat_with_tools_stream] SSE 工具轮（默认；tool JSON 损坏时将自动非流式重试一次）");

  ChatRequest request;
  request.model = p.route.model;
  request.messages = std::move(round.messages);
  request.tools = round.tools;
  request.stream = true;
  request.max_tokens = p.max_tokens;
  auto body = chat_completion_request_to_json(request, p.cache_key);
  if (!body) {
    registration.release();
    return fail(body.error());
  }
  uint64_t body_size = 0;
  try {
    body_size = body->dump(-1, ' ', false, SortedJson::error_handler_t::strict).size();
  } catch (const std::exception&) {
    body_size = 0;
  }
  bool large_vision = round.vision && body_size >= kLargeVisionBody;
  if (large_vision)
    log::raw(fmt::format("[chat_with_tools_stream] 视觉+工具流：请求体约 {} MB，首个 SSE chunk 最多等待 {}s",
                         body_size / 1'048'576, kVisionFirstChunkSeconds));

  const Json marker_fields{{"path", "tools_stream"}};
  hooks::append_rag_latency_marker_for_request(app, round.request_id, "provider_open", marker_fields);
  const CancelToken* cancel = registration.token();
  auto stream = chat_completion_create_stream(
      p.route.client, std::move(request), p.cache_key ? std::optional<std::string_view>(*p.cache_key) : std::nullopt,
      app, cancel);
  if (!stream) {
    if (registration.cancelled()) return cancelled();
    return failed(stream.error());
  }

  StreamState state;
  // Tool calls written as text are not shown while they stream; the final
  // text keeps them for the caller's parser.
  StreamingLlmOutputSanitizer sanitizer(/*hide_tool_call_markup=*/true);
  bool first_delta_recorded = false;
  for (;;) {
    bool vision_wait = large_vision && state.items == 0;
    Millis timeout = vision_wait ? Millis(Seconds(kVisionFirstChunkSeconds)) : stream_item_timeout(state.items);
    StreamNext next = chat_completion_json_stream_next(**stream, timeout, cancel);
    if (next.kind == StreamNext::Kind::Cancelled) return cancelled();
    if (next.kind == StreamNext::Kind::TimedOut) {
      std::string text = vision_wait ? vision_timeout_text(body_size) : stream_timeout_text(state.items);
      log::raw(fmt::format("[chat_with_tools_stream] {} request_id={}", text, round.request_id));
      return failed(std::move(text));
    }
    if (next.kind == StreamNext::Kind::End) break;
    if (state.items != std::numeric_limits<uint32_t>::max()) ++state.items;
    if (next.kind == StreamNext::Kind::Error) {
      if (is_malformed_chunk_error(next.error)) {
        if (auto prompt = try_usage_prompt_from_stream_deserialize_error(next.error)) state.prompt_tokens = prompt;
        log::raw(fmt::format("[AI tools stream] skip malformed chunk: {}", next.error));
        continue;
      }
      // What the gateway said is already in the error: a broken stream is
      // not requested again to read it.
      return failed(std::move(next.error));
    }

    const Json& chunk = next.chunk;
    read_usage(chunk, state);
    if (auto it = chunk.find("choices"); it != chunk.end() && it->is_array() && !it->empty())
      if (auto reason = parse_finish_reason_json((*it)[0])) state.finish_reason = reason;
    if (delta_role_is_assistant_json(chunk)) state.assistant_role_seen = true;
    StreamDeltaParts parts = extract_stream_delta_parts(chunk);
    std::vector<ToolCallDelta> pieces = parse_delta_tool_calls_json(chunk);
    if (!pieces.empty()) append_stream_tool_call_chunks(state.accumulators, pieces);
    state.raw_answer += parts.content;
    if (parts.content.empty() && parts.reasoning.empty() && pieces.empty()) continue;
    bool visible =
        emit_rag_stream_text_deltas(app, round.request_id, round.emit_events, sanitizer, parts.content, parts.reasoning);
    if (visible && !first_delta_recorded) {
      first_delta_recorded = true;
      hooks::append_rag_latency_marker_for_request(app, round.request_id, "first_delta", marker_fields);
    }
  }

  log::raw(fmt::format("[AI tools stream] <<< stream done request_id={} total={} chars native_tool_calls={} "
                       "finish_reason={} max_tokens={}",
                       round.request_id, state.raw_answer.size(), state.accumulators.size(),
                       finish_reason_log_name(state.finish_reason), p.max_tokens));
  log_cache_usage(state, p.route.model, p.cache_key);

  auto calls = finalize_stream_tool_calls(std::move(state.accumulators));
  if (!calls) {
    // The blocking round registers the request id again.
    log::raw(fmt::format("[AI tools stream] 流式 tool_call arguments 归一化失败: {}；自动改用非流式重试一次", calls.error()));
    return chat_with_tools_blocking(app, std::move(fallback));
  }
  if (!calls->empty()) {
    log::raw(fmt::format("[AI tools stream] <<< streamed native tool_calls: {}", calls->size()));
    auto decided = tool_call_respond::apply_respond_finalizer(std::move(*calls), p.respond);
    if (auto* final_text = std::get_if<tool_call_respond::RespondFinalizerOutcome::Final>(&decided.value))
      return respond_final(app, round, registration, std::move(final_text->text), state.finish_reason);
    return calls_result(std::move(std::get<tool_call_respond::RespondFinalizerOutcome::Calls>(decided.value).calls),
                        state.prompt_tokens);
  }

  registration.release();
  std::string visible = sanitizer.emitted_visible();
  std::string thinking = sanitizer.thinking_full();
  std::string final_text = std::move(sanitizer).finish();
  if (count_text_tool_calls(final_text) > 0) {
    log::raw("[AI tools stream] <<< streamed content has tool_calls, skip emit, return for parser");
    return text_result(std::move(final_text), state.finish_reason);
  }
  if (state.finish_reason == CompletionFinishReason::Stop && is_placeholder_only_assistant_text(visible)) {
    log::raw(fmt::format("[AI tools stream] degenerate placeholder-only output detected (text={})；自动改用非流式重试一次",
                         debug_quoted(visible)));
    return chat_with_tools_blocking(app, std::move(fallback));
  }
  return finish_text_round(app, round, "[AI tools stream]", std::move(visible), std::move(thinking),
                           state.finish_reason);
}

Result<ChatWithToolsResult> chat_with_tools(const AppHandle& app, Json messages, std::vector<ToolDefinition> tools) {
  bool respond = capability_respond_finalizer_enabled(app, AiCapability::Chat);
  tools = tool_call_respond::inject_respond_tool_if_enabled(std::move(tools), respond);
  KYV_TRY(auto route, get_chat_client_and_model(app));
  log::raw(fmt::format("[AI tools] >>> model={} messages={} tools={}", route.model, messages.size(), tools.size()));
  uint32_t max_tokens = max_completion_tokens_inner(app, messages, &tools, AiCapability::Chat);
  ChatRequest request;
  request.model = route.model;
  request.messages = std::move(messages);
  request.tools = std::move(tools);
  request.stream = true;
  request.max_tokens = max_tokens;
  KYV_TRY(auto stream, chat_completion_create_stream(route.client, std::move(request), std::nullopt, app));

  // Pieces are kept per index in arrival order; the first piece of an index
  // fixes its id, type and name.
  struct Piece {
    uint32_t index = 0;
    std::optional<std::string> id, type, name, arguments;
    bool has_function = false;
  };
  std::vector<Piece> records;
  std::string collected;
  std::optional<uint32_t> prompt_tokens;
  std::optional<CompletionFinishReason> finish_reason;
  uint32_t items = 0;
  for (;;) {
    StreamNext next = stream->next(stream_item_timeout(items));
    if (next.kind == StreamNext::Kind::End) break;
    if (next.kind == StreamNext::Kind::TimedOut) next = StreamNext{StreamNext::Kind::Error, {}, stream_timeout_text(items)};
    if (items != std::numeric_limits<uint32_t>::max()) ++items;
    if (next.kind == StreamNext::Kind::Error) {
      log::raw(fmt::format("[chat_with_tools_stream_simple] 流式响应错误: {}", next.error));
      return fail(fmt::format("流式响应错误: {}", next.error));
    }
    const Json& chunk = next.chunk;
    if (auto usage = chunk.find("usage"); usage != chunk.end())
      if (auto prompt = u32_member(*usage, "prompt_tokens")) prompt_tokens = prompt;
    StreamDeltaParts parts = extract_stream_delta_parts(chunk);
    collected += parts.content.empty() ? parts.reasoning : parts.content;
    for (ToolCallDelta& delta : parse_delta_tool_calls_json(chunk)) {
      auto it = std::find_if(records.begin(), records.end(), [&](const Piece& r) { return r.index == delta.index; });
      if (it == records.end()) {
        records.push_back(Piece{delta.index, std::move(delta.id), std::move(delta.type), std::move(delta.name),
                                std::move(delta.arguments), delta.has_function});
        continue;
      }
      if (delta.has_function && it->has_function && delta.arguments) {
        if (it->arguments) *it->arguments += *delta.arguments;
        else it->arguments = std::move(delta.arguments);
      }
    }
    if (auto it = chunk.find("choices"); it != chunk.end() && it->is_array() && !it->empty())
      if (auto reason = parse_finish_reason_json((*it)[0])) finish_reason = reason;
  }

  std::vector<ApiToolCall> calls;
  for (Piece& record : records) {
    if (!record.id || !record.type) continue;
    calls.push_back(ApiToolCall{*record.id, *record.type, {record.name.value_or(""), record.arguments.value_or("")}});
  }
  if (!calls.empty()) {
    auto decided = tool_call_respond::apply_respond_finalizer(std::move(calls), respond);
    if (auto* final_text = std::get_if<tool_call_respond::RespondFinalizerOutcome::Final>(&decided.value))
      return text_result(std::move(final_text->text), finish_reason.value_or(CompletionFinishReason::Stop));
    return calls_result(std::move(std::get<tool_call_respond::RespondFinalizerOutcome::Calls>(decided.value).calls),
                        prompt_tokens);
  }
  std::string text = strip_leading_sent_at_lines(strip_hidden_blocks_internal(collected, false, false));
  return text_result(std::move(text), finish_reason);
}

}  // namespace kyv::ai_client
