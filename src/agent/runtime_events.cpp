#include "agent/runtime_events.h"

#include <fmt/format.h>

#include "agent/numbered_jsonl.h"
#include "agent/plan_paths.h"
#include "core/log.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"

namespace kyv::agent::runtime_events {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSafeSegmentMaxChars = 96;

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

}  // namespace kyv::agent::runtime_events
