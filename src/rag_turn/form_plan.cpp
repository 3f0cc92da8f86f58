#include "rag_turn/form_plan.h"

#include <array>

#include <fmt/format.h>

#include "agent/plan_store.h"
#include "ai_client/events.h"
#include "ai_client/hooks.h"
#include "core/log.h"
#include "core/utf8.h"
#include "plan_channel_revision/plan_channel_revision.h"
#include "platform/shell.h"
#include "vector_store/pending_media.h"

namespace kyv::vector_store {
namespace {

bool ends_candidate(char32_t c) {
  static constexpr std::array<char32_t, 6> kStops{U')', U';', U'。', U'）', U'，', U'；'};
  if (utf8::is_whitespace(c)) return true;
  for (char32_t stop : kStops)
    if (c == stop) return true;
  return false;
}

std::optional<std::string> marker_candidate(std::string_view text) {
  const size_t at = text.find("planId=");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = utf8::trim_start(text.substr(at + 7));
  std::string_view candidate;
  if (rest.starts_with('"')) {
    rest.remove_prefix(1);
    const size_t close = rest.find('"');
    candidate = rest.substr(0, close);
  } else {
    size_t end = 0;
    while (end < rest.size()) {
      const auto d = utf8::decode_one(rest.substr(end));
      if (ends_candidate(d.ch)) break;
      end += d.len;
    }
    candidate = rest.substr(0, end);
  }
  const std::string_view trimmed = utf8::trim(candidate);
  const bool accepted = (utf8::char_count(trimmed) >= 5 && trimmed.starts_with("plan-")) ||
                        trimmed.find("/step-") != std::string_view::npos;
  if (!accepted) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> bare_candidate(std::string_view text) {
  const size_t at = text.rfind("plan-");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at);
  size_t end = 0;
  while (end < rest.size()) {
    const auto d = utf8::decode_one(rest.substr(end));
    if (!(d.valid && (utf8::is_alphabetic(d.ch) || utf8::is_numeric(d.ch) || d.ch == U'-' || d.ch == U'/'))) break;
    end += d.len;
  }
  const std::string_view run = rest.substr(0, end);
  if (utf8::char_count(run) > 5 && run.starts_with("plan-")) return std::string(run);
  return std::nullopt;
}

}  // namespace

bool is_form_plan_call(std::string_view tool_name, const Json& arguments) {
  if (tool_name != "Pf" || !arguments.is_object()) return false;
  auto steps = arguments.find("steps");
  return steps != arguments.end() && steps->is_array() && !steps->empty();
}

std::optional<std::string> extract_plan_id_from_channel_tool_results(const std::vector<std::string>& results) {
  for (auto it = results.rbegin(); it != results.rend(); ++it)
    if (auto id = marker_candidate(*it)) return id;
  for (auto it = results.rbegin(); it != results.rend(); ++it)
    if (auto id = bare_candidate(*it)) return id;
  return std::nullopt;
}

bool form_plan_result_names_plan(const doc_store::AppHandle& app, std::string_view result) {
  const auto plan_id = extract_plan_id_from_channel_tool_results({std::string(result)});
  return plan_id && agent::plan_store::plan_store_load_plan(app, *plan_id).has_value();
}

void finalize_channel_after_form_plan(const doc_store::AppHandle& app, const std::optional<std::string>& session_id,
                                      const std::shared_ptr<ReplySlot>& slot,
                                      const std::vector<std::string>& results) {
  if (!session_id || !slot) return;
  const std::string_view sid = utf8::trim(*session_id);
  if (sid.empty() || !plan_channel_revision::channel_session_is_external_transport(sid)) return;
  auto plan_id = extract_plan_id_from_channel_tool_results(results);
  if (!plan_id) {
    slot->set(std::string(kPlanIdMissingText));
    return;
  }
  std::string reply;
  if (auto plan = agent::plan_store::plan_store_load_plan(app, *plan_id)) {
    reply = plan_channel_revision::format_pending_plan_for_channel(*plan, *plan_id);
  } else {
    reply = fmt::format(
        "【KYV 计划·待确认】\n计划 ID：{}\n\n（暂无法读取步骤详情，仍可尝试确认执行。）\n\n"
        "回复「确认」开始执行；回复「取消」放弃本计划。也可发文字说明要如何修改步骤。",
        *plan_id);
  }
  slot->set(std::move(reply));
  plan_channel_revision::register_channel_pending_plan(sid, *plan_id);
}

void emit_rag_answer_done_form_plan_terminated(const doc_store::AppHandle& app, std::string_view request_id,
                                               const Json& sources, std::string_view role_id,
                                               const std::vector<std::string>& reply_images, bool emit_ui_events) {
  if (!emit_ui_events) return;
  log::raw(fmt::format("[rag] emit rag-answer-done (form_plan terminated) request_id={}", request_id));
  Json prepared_sources = sources;
  std::string answer;
  ai_client::hooks::rag_prepare_answer_and_sources_for_emit(request_id, answer, prepared_sources);
  if (app.shell) {
    app.shell->emit(ai_client::kAnswerDoneEvent, Json::array({std::string(request_id), answer, false,
                                                              prepared_sources, std::string(role_id), reply_images}));
  }
  rag_pending_media_store_display::clear_pending(request_id);
}

}  // namespace kyv::vector_store
