#include "agent/runtime_events.h"

#include <fmt/format.h>

#include "agent/numbered_jsonl.h"
#include "agent/plan_paths.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"

namespace kyv::agent::runtime_events {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSafeSegmentMaxChars = 96;

Json text_or_null(OptionalText text) { return text ? Json(std::string(*text)) : Json(nullptr); }

Json base(std::string_view request_id, OptionalText session_id) {
  Json fields = Json::object();
  fields["requestId"] = std::string(request_id);
  fields["sessionId"] = text_or_null(session_id);
  return fields;
}

void rag_event(const AppHandle& app, std::string_view name, const Json& fields) {
  if (auto fn = slots().rag_event) fn(app, name, fields);
}


bool safe_ascii(char32_t ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
         ch == '.' || ch == '_';
}

}  // namespace

Result<void> append_event_in_dir(const fs::path& folder, std::string_view run_id, std::string_view event,
                                 const Json& payload) {
  numbered_jsonl::AppendRequest request;
  request.folder = folder;
  request.file_name = kRunEventsFileName;
  request.base = SortedJson{{"schemaVersion", "1"},
                            {"ts", agent::time::now_iso()},
                            {"runId", std::string(run_id)},
                            {"event", std::string(event)}};
  request.payload = &payload;
  request.texts = {"创建 runtime trace 目录失败: {}", "打开 runtime trace 失败: {}", "写入 runtime trace 失败: {}"};
  return numbered_jsonl::append(request);
}

void append_event(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                  std::string_view run_id, std::string_view event, const Json& payload) {
  auto dir = plan_paths::step_dir(app, plan_id, step_index);
  if (!dir) return;
  auto appended = append_event_in_dir(*dir / kArtifactsDirName, run_id, event, payload);
  if (!appended) log::raw(fmt::format("[agent_runtime_events] append failed event={}: {}", event, appended.error()));
}

std::string safe_segment(std::string_view raw, std::string_view fallback) {
  std::string out;
  std::size_t count = 0;
  for (char32_t ch : utf8::chars(utf8::trim(raw))) {
    if (count == kSafeSegmentMaxChars) break;
    out.push_back(safe_ascii(ch) ? static_cast<char>(ch) : '_');
    ++count;
  }
  const std::size_t first = out.find_first_not_of('_');
  if (first == std::string::npos || out == "." || out == "..") return std::string(fallback);
  return out;
}

std::string truncate_for_event(std::string_view text, std::size_t max_chars) {
  const std::string_view head = utf8::prefix_chars(text, max_chars);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

std::string plan_step_run_id(std::string_view plan_id, std::uint32_t step_index, std::string_view request_id) {
  return fmt::format("plan:{}:step:{}:request:{}", plan_id, step_index, request_id);
}

void append_tool_call_requested(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, Json args_shape) {
  Json payload = Json::object();
  payload["toolCall"] = std::string(tool_call_id);
  payload["toolName"] = std::string(tool_name);
  payload["argsShape"] = std::move(args_shape);
  append_event(app, plan_id, step_index, plan_step_run_id(plan_id, step_index, request_id), "tool_call_requested",
               payload);
}

void append_tool_policy_decided(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, std::string_view policy, std::string_view decision,
                                std::optional<std::string_view> reason) {
  Json payload = Json::object();
  payload["toolCall"] = std::string(tool_call_id);
  payload["toolName"] = std::string(tool_name);
  payload["policy"] = std::string(policy);
  payload["decision"] = std::string(decision);
  payload["reason"] = reason ? Json(std::string(*reason)) : Json(nullptr);
  append_event(app, plan_id, step_index, plan_step_run_id(plan_id, step_index, request_id), "tool_policy_decided",
               payload);
}

void append_tool_call_completed(const doc_store::AppHandle& app, std::string_view request_id,
                                std::string_view plan_id, std::uint32_t step_index, std::string_view tool_call_id,
                                std::string_view tool_name, std::string_view status, std::uint64_t result_chars) {
  Json payload = Json::object();
  payload["toolCall"] = std::string(tool_call_id);
  payload["toolName"] = std::string(tool_name);
  payload["status"] = std::string(status);
  payload["resultChars"] = result_chars;
  append_event(app, plan_id, step_index, plan_step_run_id(plan_id, step_index, request_id), "tool_call_completed",
               payload);
}

void set_slots(Slots s) {
  hook_slots<Slots>().update([&](Slots& installed) { installed = std::move(s); });
}

Slots slots() { return hook_slots<Slots>().get(); }

std::string_view run_state_name(RagRunState state) {
  switch (state) {
    case RagRunState::Created: return "created";
    case RagRunState::Running: return "running";
    case RagRunState::Checkpointed: return "checkpointed";
    case RagRunState::WaitingExternal: return "waiting_external";
    case RagRunState::WaitingHuman: return "waiting_human";
    case RagRunState::Completed: return "completed";
    case RagRunState::Failed: return "failed";
    case RagRunState::Cancelled: return "cancelled";
  }
  return "failed";
}

void append_rag_run_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                            std::string_view role_id) {
  Json f = base(request_id, session_id);
  f["roleId"] = std::string(role_id);
  rag_event(app, "run_started", f);
}

void append_rag_collaboration_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                      const std::vector<std::string>& requested,
                                      const std::vector<std::string>& admitted,
                                      const std::vector<std::string>& rejected) {
  Json f = base(request_id, session_id);
  f["requestedRoleIds"] = requested;
  f["admittedRoleIds"] = admitted;
  f["rejectedRoleIds"] = rejected;
  rag_event(app, "collaboration_started", f);
}

void append_rag_coordination_decided(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view mode, std::string_view reason, bool forced,
                                     std::uint64_t task_count) {
  Json f = base(request_id, session_id);
  f["mode"] = std::string(mode);
  f["reason"] = std::string(reason);
  f["forced"] = forced;
  f["taskCount"] = task_count;
  rag_event(app, "coordination_decided", f);
}

void append_rag_prompt_built(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                             std::string_view role_id, const std::vector<std::string>& tool_names) {
  Json f = base(request_id, session_id);
  f["role"] = std::string(role_id);
  f["toolIds"] = tool_names;
  rag_event(app, "prompt_built", f);
}

void write_rag_checkpoint(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                          RagRunState state) {
  Json f = base(request_id, session_id);
  f["state"] = std::string(run_state_name(state));
  rag_event(app, "checkpoint", f);
}

void append_rag_checkpoint_saved(const AppHandle& app, std::string_view request_id, OptionalText session_id) {
  rag_event(app, "checkpoint_saved", base(request_id, session_id));
}

void append_rag_tool_call_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name, Json args_shape) {
  Json f = base(request_id, session_id);
  f["toolCallId"] = std::string(tool_call_id);
  f["toolName"] = std::string(tool_name);
  f["argsShape"] = std::move(args_shape);
  rag_event(app, "tool_call_requested", f);
}

void append_rag_tool_policy_decided(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view policy, std::string_view decision, OptionalText reason) {
  Json f = base(request_id, session_id);
  f["toolCallId"] = std::string(tool_call_id);
  f["toolName"] = std::string(tool_name);
  f["policy"] = std::string(policy);
  f["decision"] = std::string(decision);
  f["reason"] = text_or_null(reason);
  rag_event(app, "tool_policy_decided", f);
}

void append_rag_tool_call_completed(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view status, std::uint64_t result_chars) {
  Json f = base(request_id, session_id);
  f["toolCallId"] = std::string(tool_call_id);
  f["toolName"] = std::string(tool_name);
  f["status"] = std::string(status);
  f["resultChars"] = result_chars;
  rag_event(app, "tool_call_completed", f);
}

void append_rag_human_review_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                       std::string_view review_kind) {
  Json f = base(request_id, session_id);
  f["reviewKind"] = std::string(review_kind);
  rag_event(app, "human_review_requested", f);
}

void append_rag_human_review_resolved(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                      std::string_view outcome) {
  Json f = base(request_id, session_id);
  f["outcome"] = std::string(outcome);
  rag_event(app, "human_review_resolved", f);
}

void append_rag_plan_promoted(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                              OptionalText plan_id) {
  Json f = base(request_id, session_id);
  f["planId"] = text_or_null(plan_id);
  rag_event(app, "plan_promoted", f);
}

void append_rag_run_completed(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view summary) {
  Json f = base(request_id, session_id);
  f["summary"] = std::string(summary);
  rag_event(app, "run_completed", f);
}

void append_rag_run_cancelled(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view reason) {
  Json f = base(request_id, session_id);
  f["reason"] = std::string(reason);
  rag_event(app, "run_cancelled", f);
}

void append_rag_run_failed(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                           std::string_view error_code, std::string_view message) {
  Json f = base(request_id, session_id);
  f["state"] = "failed";
  f["errorCode"] = std::string(error_code);
  f["message"] = std::string(message);
  rag_event(app, "run_failed", f);
}

RagRuntimeTraceGuard::RagRuntimeTraceGuard(const AppHandle& app, std::string request_id,
                                           std::optional<std::string> session_id)
    : app_(app), request_id_(std::move(request_id)), session_id_(std::move(session_id)) {}

RagRuntimeTraceGuard::~RagRuntimeTraceGuard() {
  if (terminal_) return;
  append_rag_run_failed(app_, request_id_, session(), kExitedWithoutTerminalCode, kExitedWithoutTerminalMessage);
}

OptionalText RagRuntimeTraceGuard::session() const {
  return session_id_ ? OptionalText(*session_id_) : std::nullopt;
}

void RagRuntimeTraceGuard::run_completed(std::string_view summary) {
  append_rag_run_completed(app_, session(), request_id_, summary);
  terminal_ = true;
}

void RagRuntimeTraceGuard::run_cancelled(std::string_view reason) {
  append_rag_run_cancelled(app_, session(), request_id_, reason);
  terminal_ = true;
}

void RagRuntimeTraceGuard::human_review_requested(std::string_view review_kind) {
  append_rag_human_review_requested(app_, session(), request_id_, review_kind);
  terminal_ = true;
}

}  // namespace kyv::agent::runtime_events
