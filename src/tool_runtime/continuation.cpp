#include "tool_runtime/continuation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "agent/plan_paths.h"
#include "ai_client/chat.h"
#include "ai_client/request.h"
#include "ai_client/token_estimate.h"
#include "ai_config/limits.h"
#include "core/env.h"
#include "core/files.h"
#include "core/log.h"
#include "core/utf8.h"
#include "doc_store/settings.h"

namespace kyv::agent_continuation {

namespace {

constexpr double kMinRatio = 0.5;
constexpr double kMaxRatio = 0.95;
constexpr double kTranscriptShare = 0.42;
constexpr std::size_t kTranscriptFloor = 4000;
constexpr std::size_t kHeadChars = 4000;
constexpr std::size_t kTailReserve = 4080;
constexpr std::size_t kMaxTranscriptChars = 14000;
constexpr std::size_t kTaskSummaryChars = 500;

constexpr std::string_view kFence = "```";

bool is_switched_off(std::string_view value) {
  const std::string v = utf8::to_ascii_lower(utf8::trim(value));
  return v == "0" || v == "no" || v == "off" || v == "false";
}

// A decimal number as the whole trimmed text ("nan" and "inf" included, hex
// forms not).
std::optional<double> parse_decimal(std::string_view text) {
  const std::string t(utf8::trim(text));
  if (t.empty() || t.find_first_of("xX") != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

std::uint64_t chat_window(const doc_store::AppHandle& app) {
  return ai_config::get_context_window_chars_for_capability(app, ai_client::AiCapability::Chat);
}

// The excerpt sent for a handoff is cut at kMaxTranscriptChars; flattening
// within that already keeps both the head and the newest messages.
std::size_t excerpt_limit(const doc_store::AppHandle& app) {
  return std::min(transcript_limit(chat_window(app)), kMaxTranscriptChars);
}

std::string content_text(const Json& message) {
  auto it = message.find("content");
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool content_is_text(const Json& message) {
  auto it = message.find("content");
  return it != message.end() && it->is_string();
}

std::string string_at(const Json& value, std::initializer_list<const char*> path) {
  const Json* v = &value;
  for (const char* key : path) {
    if (!v->is_object()) return {};
    auto it = v->find(key);
    if (it == v->end()) return {};
    v = &*it;
  }
  return v->is_string() ? v->get<std::string>() : std::string();
}

std::string render_user_parts(const Json& parts) {
  std::string out;
  for (const Json& part : parts) {
    if (!part.is_object()) continue;
    const std::string type = part.value("type", "");
    if (type == "text") {
      out += string_at(part, {"text"});
      out += '\n';
    } else if (type == "image_url") {
      out += fmt::format("[图片:{}]\n", string_at(part, {"image_url", "url"}).size());
    } else if (type == "input_audio") {
      out += fmt::format("[音频:{}]\n", string_at(part, {"input_audio", "data"}).size());
    }
  }
  return out;
}

std::string render_message(const Json& message) {
  const std::string role = message.is_object() ? message.value("role", "") : std::string();
  if (role == "system") return "[system]\n" + content_text(message);
  if (role == "user") {
    if (content_is_text(message)) return "[user]\n" + content_text(message);
    auto it = message.find("content");
    return "[user]\n" + (it != message.end() && it->is_array() ? render_user_parts(*it) : std::string());
  }
  if (role == "assistant") {
    std::string out = "[assistant]\n";
    if (content_is_text(message)) out += content_text(message) + "\n";
    auto calls = message.find("tool_calls");
    if (calls != message.end() && calls->is_array())
      for (const Json& call : *calls)
        out += fmt::format("[tool_call {}]\n{}\n", string_at(call, {"function", "name"}),
                           string_at(call, {"function", "arguments"}));
    return out;
  }
  if (role == "tool") return "[tool_result]\n" + content_text(message);
  return std::string();
}

bool has_media_part(const Json& message) {
  if (!message.is_object() || message.value("role", "") != "user") return false;
  auto it = message.find("content");
  if (it == message.end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [](const Json& part) {
    if (!part.is_object()) return false;
    const std::string type = part.value("type", "");
    return type == "image_url" || type == "input_audio";
  });
}

std::string event_line(std::string_view request_id, std::uint32_t generation, std::optional<std::string_view> plan_id,
                       std::optional<std::uint32_t> step_index, std::optional<std::string_view> session_id,
                       std::string_view handoff, Json& record) {
  auto text_or_null = [](std::optional<std::string_view> v) { return v ? Json(std::string(*v)) : Json(nullptr); };
  record = Json{{"kind", "handoff"},
                {"request_id", std::string(request_id)},
                {"generation", generation},
                {"plan_id", text_or_null(plan_id)},
                {"step_index", step_index ? Json(*step_index) : Json(nullptr)},
                {"session_id", text_or_null(session_id)},
                {"handoff_chars", handoff.size()}};
  return dump_compact(record);
}

}  // namespace

bool continuation_enabled_from_env() {
  auto value = env::get("KYV_AGENT_CONTINUATION_ENABLED");
  return !(value && is_switched_off(*value));
}

double pressure_ratio_from_env() {
  auto value = env::get("KYV_AGENT_CONTINUATION_PRESSURE_RATIO");
  double ratio = kDefaultPressureRatio;
  if (value)
    if (auto parsed = parse_decimal(*value)) ratio = *parsed;
  if (std::isnan(ratio)) return ratio;
  return std::clamp(ratio, kMinRatio, kMaxRatio);
}

std::uint64_t handoff_threshold(std::uint64_t window, double ratio) {
  const double t = static_cast<double>(window) * ratio;
  if (!(t > 0.0)) return 0;
  if (t >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(t);
}

std::size_t transcript_limit(std::uint64_t window) {
  const auto limit = static_cast<std::size_t>(handoff_threshold(window, kTranscriptShare));
  return limit <= kTranscriptFloor ? kTranscriptFloor : limit;
}

bool should_run_handoff(const doc_store::AppHandle& app, const Json& messages) {
  if (!continuation_enabled_from_env()) return false;
  const std::uint64_t threshold = handoff_threshold(chat_window(app), pressure_ratio_from_env());
  return ai_client::estimate_messages_input_tokens(messages) > threshold;
}

std::string flatten_messages_for_handoff(const Json& messages, std::size_t limit) {
  std::string joined;
  bool first = true;
  if (messages.is_array())
    for (const Json& message : messages) {
      if (!first) joined += "\n---\n";
      first = false;
      joined += render_message(message);
    }
  const std::size_t total = utf8::char_count(joined);
  if (total <= limit) return joined;
  const std::string_view head = utf8::prefix_chars(joined, kHeadChars);
  const std::size_t tail_len = limit > kTailReserve ? limit - kTailReserve : 0;
  const std::size_t omitted = total > kHeadChars + tail_len ? total - kHeadChars - tail_len : 0;
  const std::size_t tail_start_char = total > tail_len ? total - tail_len : 0;
  const std::string_view tail = std::string_view(joined).substr(utf8::byte_offset(joined, tail_start_char));
  return fmt::format("{}\n\n...[中间已省略 {} 字]...\n\n{}", head, omitted, tail);
}

Result<std::string> generate_handoff_blob(const doc_store::AppHandle& app, std::string_view task,
                                          std::string_view transcript) {
  Json messages = Json::array();
  messages.push_back(ai_client::system_message(kHandoffSystemText));
  messages.push_back(ai_client::user_message(fmt::format("任务说明：\n{}\n\n对话与工具摘录：\n{}", utf8::trim(task),
                                                         utf8::prefix_chars(transcript, kMaxTranscriptChars))));
  KYV_TRY(auto answer, ai_client::chat(app, std::move(messages)));
  return normalize_handoff_output(answer);
}

std::string normalize_handoff_output(std::string_view answer) {
  std::string_view t = utf8::trim(answer);
  if (t.starts_with("```json")) {
    t = utf8::trim(t.substr(7));
  } else if (t.starts_with(kFence)) {
    t = utf8::trim(t.substr(kFence.size()));
  }
  t = utf8::trim(t);
  if (auto last = t.rfind(kFence); last != std::string_view::npos) t = utf8::trim(t.substr(0, last));
  return std::string(t);
}

Json preserve_recent_media_messages(const Json& messages, std::size_t max_count) {
  Json kept = Json::array();
  if (!messages.is_array() || max_count == 0) return kept;
  std::vector<const Json*> picked;
  for (auto it = messages.rbegin(); it != messages.rend() && picked.size() < max_count; ++it)
    if (has_media_part(*it)) picked.push_back(&*it);
  for (auto it = picked.rbegin(); it != picked.rend(); ++it) kept.push_back(**it);
  return kept;
}

Json rebuild_rag_messages(Json system_message, std::string_view user_question,
                          const std::vector<std::string>& image_urls, Json preserved, std::uint32_t generation,
                          std::string_view handoff) {
  Json out = Json::array();
  out.push_back(std::move(system_message));
  if (preserved.is_array())
    for (Json& m : preserved) out.push_back(std::move(m));
  const std::string text = fmt::format(
      "【单智能体续跑 第 {} 世】以下为前序对话与工具过程的压缩交接。请在此基础上继续回答。\n\n{}\n\n【当前用户问题】\n{}",
      generation, utf8::trim(handoff), utf8::trim(user_question));
  out.push_back(ai_client::user_message_with_optional_images(text, image_urls));
  return out;
}

Json rebuild_plan_step_messages(Json system_message, std::string_view step_instruction, std::uint32_t generation,
                                std::string_view handoff) {
  Json out = Json::array();
  out.push_back(std::move(system_message));
  out.push_back(ai_client::user_message(fmt::format(
      "{}\n\n【单智能体续跑 第 {} 世】以下为前序轮次压缩交接（JSON 或摘要），请在此基础上继续完成本步目标，可继续调用工具。\n{}",
      utf8::trim(step_instruction), generation, utf8::trim(handoff))));
  return out;
}

Result<Json> run_handoff_and_rebuild_rag(const doc_store::AppHandle& app, Json system_message,
                                         std::string user_question, std::vector<std::string> image_urls,
                                         Json messages, std::string request_id,
                                         std::optional<std::string> session_id, std::uint32_t generation) {
  const std::string transcript = flatten_messages_for_handoff(messages, excerpt_limit(app));
  const std::string task =
      fmt::format("当前为 RAG 对话。用户问题摘要：{}", utf8::prefix_chars(user_question, kTaskSummaryChars));
  KYV_TRY(auto handoff, generate_handoff_blob(app, task, transcript));
  Json preserved = preserve_recent_media_messages(messages, kMaxPreservedMediaMessages);
  log_handoff_event(app, request_id, generation, std::nullopt, std::nullopt,
                    session_id ? std::optional<std::string_view>(*session_id) : std::nullopt, handoff);
  return rebuild_rag_messages(std::move(system_message), user_question, image_urls, std::move(preserved), generation,
                              handoff);
}

Result<Json> run_handoff_and_rebuild_plan_step(const doc_store::AppHandle& app, Json system_message,
                                               std::string_view step_instruction, const Json& messages,
                                               std::string_view request_id, std::string_view plan_id,
                                               std::uint32_t step_index, std::uint32_t generation) {
  const std::string transcript = flatten_messages_for_handoff(messages, excerpt_limit(app));
  const std::string task = fmt::format("本步为计划内一步。planId={} stepIndex={}", plan_id, step_index);
  KYV_TRY(auto handoff, generate_handoff_blob(app, task, transcript));
  log_handoff_event(app, request_id, generation, plan_id, step_index, std::nullopt, handoff);
  return rebuild_plan_step_messages(std::move(system_message), step_instruction, generation, handoff);
}

std::string request_file_stem(std::string_view request_id) {
  std::string out;
  for (auto it = utf8::chars(request_id).begin(); it != utf8::chars(request_id).end(); ++it) {
    const char32_t c = *it;
    if (it.valid() && (c == U'-' || utf8::is_alphanumeric(c)))
      out.append(request_id.substr(it.offset(), it.size()));
    else
      out += '_';
  }
  return out;
}

void log_handoff_event(const doc_store::AppHandle& app, std::string_view request_id, std::uint32_t generation,
                       std::optional<std::string_view> plan_id, std::optional<std::uint32_t> step_index,
                       std::optional<std::string_view> session_id, std::string_view handoff) {
  Json record;
  const std::string line = event_line(request_id, generation, plan_id, step_index, session_id, handoff, record);
  log::raw(fmt::format("[agent_continuation] {}", line));

  auto data_dir = doc_store::resolve_app_data_dir(app);
  if (!data_dir) return;
  std::filesystem::path file;
  if (plan_id && step_index) {
    auto step = agent::plan_paths::step_dir(app, *plan_id, *step_index);
    if (!step) return;
    file = *step / "continuation.jsonl";
  } else {
    file = *data_dir / "agent-continuation" / "rag" / (request_file_stem(request_id) + ".jsonl");
  }
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return;
  if (!files::append_jsonl(file, record)) return;
  (void)files::append_jsonl(file, Json{{"handoff", std::string(handoff)}});
}

}  // namespace kyv::agent_continuation

namespace kyv::output_length_continuation {

bool is_output_continuation_enabled(const doc_store::AppHandle& app) {
  auto value = doc_store::get_ai_config(app, "agent_output_continuation_enabled");
  if (!value || !*value) return true;
  const std::string v = utf8::to_ascii_lower(utf8::trim(**value));
  return !(v == "0" || v == "no" || v == "off" || v == "false");
}

}  // namespace kyv::output_length_continuation
