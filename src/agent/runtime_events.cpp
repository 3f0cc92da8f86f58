#include "agent/runtime_events.h"

#include <fmt/format.h>

#include "agent/numbered_jsonl.h"
#include "agent/plan_paths.h"
#include "core/files.h"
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

Json text_or_null(OptionalText text) { return text ? Json(std::string(*text)) : Json(nullptr); }

Json step_scope(std::string_view plan_id, std::uint32_t step_index) {
  Json scope = Json::object();
  scope["planId"] = std::string(plan_id);
  scope["stepIndex"] = step_index;
  return scope;
}

}  // namespace

std::string_view run_state_name(AgentRunState state) { return decode::variant_name(state); }

std::string checkpoint_text(const RuntimeCheckpoint& checkpoint) {
  return decode::to_json(checkpoint).dump(2, ' ', false, Json::error_handler_t::replace);
}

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

void append_event(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index, std::string_view run_id,
                  std::string_view event, const Json& payload) {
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
  if (out.find_first_not_of('_') == std::string::npos || out == "." || out == "..") return std::string(fallback);
  return out;
}

std::string truncate_for_event(std::string_view text, std::size_t max_chars) {
  const std::string_view head = utf8::prefix_chars(text, max_chars);
  if (head.size() == text.size()) return std::string(text);
  return std::string(head) + "…";
}

// ---- plan steps -------------------------------------------------------------------

std::string plan_step_run_id(std::string_view plan_id, std::uint32_t step_index, std::string_view request_id) {
  return fmt::format("plan:{}:step:{}:request:{}", plan_id, step_index, request_id);
}

std::string append_run_started(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                               std::uint32_t step_index, std::string_view role_id,
                               const std::vector<std::string>& tool_ids) {
  std::string run_id = plan_step_run_id(plan_id, step_index, request_id);
  Json payload = Json::object();
  payload["kind"] = "plan_step";
  payload["state"] = "running";
  payload["scope"] = step_scope(plan_id, step_index);
  payload["roleId"] = std::string(role_id);
  payload["toolIds"] = tool_ids;
  append_event(app, plan_id, step_index, run_id, "run_started", payload);
  return run_id;
}

void append_prompt_built(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                         std::string_view run_id, OptionalText prompt_provenance_ref, std::string_view role_id,
                         const std::vector<std::string>& tool_ids, OptionalText error) {
  Json payload = Json::object();
  payload["promptProvenanceRef"] = text_or_null(prompt_provenance_ref);
  payload["roleId"] = std::string(role_id);
  payload["toolIds"] = tool_ids;
  payload["error"] = error ? Json(truncate_for_event(*error, kEventTextMaxChars)) : Json(nullptr);
  append_event(app, plan_id, step_index, run_id, "prompt_built", payload);
}

void write_checkpoint(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                      std::string_view run_id, AgentRunState state, RuntimeArtifactRefs refs) {
  auto dir = plan_paths::step_dir(app, plan_id, step_index);
  if (!dir) return;
  const fs::path folder = *dir / kArtifactsDirName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    log::raw(fmt::format("[agent_runtime_events] checkpoint mkdir failed: {}", ec.message()));
    return;
  }
  RuntimeCheckpoint checkpoint;
  checkpoint.runId = std::string(run_id);
  checkpoint.kind = "plan_step";
  checkpoint.scope = SortedJson(step_scope(plan_id, step_index));
  checkpoint.state = state;
  checkpoint.artifactRefs = std::move(refs);
  files::WriteOptions options;
  options.bare_error_message = true;
  auto written = files::write_file_atomic(folder / kCheckpointFileName, checkpoint_text(checkpoint), options);
  if (!written) log::raw(fmt::format("[agent_runtime_events] checkpoint write failed: {}", written.error()));
}

void append_checkpoint_saved(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                             std::string_view run_id, const RuntimeArtifactRefs& refs) {
  Json payload = Json::object();
  payload["checkpointRef"] = refs.checkpointRef ? Json(*refs.checkpointRef) : Json(nullptr);
  payload["state"] = "checkpointed";
  payload["artifactRefs"] = decode::to_json(refs);
  append_event(app, plan_id, step_index, run_id, "checkpoint_saved", payload);
}

void append_run_completed(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                          std::string_view run_id, std::string_view summary) {
  Json payload = Json::object();
  payload["state"] = "completed";
  payload["outputRef"] = "output.md";
  payload["metaRef"] = "meta.json";
  payload["summary"] = truncate_for_event(summary, kEventTextMaxChars);
  append_event(app, plan_id, step_index, run_id, "run_completed", payload);
}

void append_run_failed(const AppHandle& app, std::string_view plan_id, std::uint32_t step_index,
                       std::string_view run_id, std::string_view error) {
  Json payload = Json::object();
  payload["state"] = "failed";
  payload["errorCode"] = "agent_step_failed";
  payload["message"] = truncate_for_event(error, kEventTextMaxChars);
  append_event(app, plan_id, step_index, run_id, "run_failed", payload);
}

void append_tool_call_requested(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                                std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                                Json args_shape) {
  Json payload = Json::object();
  payload["toolCallId"] = std::string(tool_call_id);
  payload["toolName"] = std::string(tool_name);
  payload["argsShape"] = std::move(args_shape);
  append_event(app, plan_id, step_index, plan_step_run_id(plan_id, step_index, request_id), "tool_call_requested",
               payload);
}

void append_tool_policy_decided(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                                std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                                std::string_view policy, std::string_view decision, OptionalText reason) {
  Json payload = Json::object();
  payload["toolCallId"] = std::string(tool_call_id);
  payload["toolName"] = std::string(tool_name);
  payload["policy"] = std::string(policy);
  payload["decision"] = std::string(decision);
  payload["reason"] = text_or_null(reason);
  append_event(app, plan_id, step_index, plan_step_run_id(plan_id, step_index, request_id), "tool_policy_decided",
               payload);
}

void append_tool_call_completed(const AppHandle& app, std::string_view request_id, std::string_view plan_id,
                                std::uint32_t step_index, std::string_view tool_call_id, std::string_view tool_name,
                                std::string_view status, std::uint64_t result_chars) {
  Json payload = Json::object();
  payload["toolCallId"] = std::string(tool_call_id);
  payload["toolName"] = std::string(tool_name);
  payload["status"] = std::string(status);
  payload["resultChars"] = result_chars;
  append_event(app, plan_id, step_index, plan_step_run_id(plan_id, step_index, request_id), "tool_call_completed",
               payload);
}

}  // namespace kyv::agent::runtime_events
