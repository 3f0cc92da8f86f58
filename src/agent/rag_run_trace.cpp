// The run trace of chat requests: folder, lifecycle, tool events, latency
// clock, coordination events and the guard.
#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>

#include "agent/runtime_events.h"
#include "core/json_parse.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/log.h"
#include "core/utf8.h"
#include "ai_client/hooks.h"

namespace kyv::agent::runtime_events {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRagChatDir = "runtime-runs/rag-chat";
constexpr std::size_t kDelegationReasonMaxChars = 160;

Json text_or_null(OptionalText text) { return text ? Json(std::string(*text)) : Json(nullptr); }

std::string rag_run_id(std::string_view request_id) { return fmt::format("rag:{}", request_id); }

Json rag_scope(std::string_view request_id, OptionalText session_id) {
  Json scope = Json::object();
  scope["requestId"] = std::string(request_id);
  scope["sessionId"] = text_or_null(session_id);
  return scope;
}

// ---- latency clock ----------------------------------------------------------------

struct RagLatencyState {
  std::optional<std::string> session_id;
  std::chrono::steady_clock::time_point started_at;
  std::set<std::string, std::less<>> stages;
};

std::mutex g_latency_mu;
std::unordered_map<std::string, RagLatencyState> g_latency;  // guarded by g_latency_mu

void start_rag_latency(std::string_view request_id, OptionalText session_id) {
  std::lock_guard guard(g_latency_mu);
  RagLatencyState& state = g_latency[std::string(request_id)];
  state.session_id = session_id ? std::optional<std::string>(*session_id) : std::nullopt;
  state.started_at = std::chrono::steady_clock::now();
  state.stages.clear();
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  if (elapsed.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The elapsed milliseconds and the stored session id when the stage is new
// for a request with a clock; marks it.
std::optional<std::pair<std::uint64_t, std::optional<std::string>>> mark_stage(std::string_view request_id,
                                                                               std::string_view stage) {
  std::lock_guard guard(g_latency_mu);
  auto it = g_latency.find(std::string(request_id));
  if (it == g_latency.end() || it->second.stages.contains(stage)) return std::nullopt;
  it->second.stages.insert(std::string(stage));
  return std::make_pair(elapsed_ms(it->second.started_at), it->second.session_id);
}

void write_marker(const AppHandle& app, OptionalText session_id, std::string_view request_id, std::string_view stage,
                  std::uint64_t elapsed, const Json& detail) {
  Json fields = Json::object();
  fields["stage"] = std::string(stage);
  fields["elapsedMs"] = elapsed;
  fields["detail"] = detail;
  append_rag_event(app, session_id, request_id, "latency_marker", fields);
}

// ---- side state -------------------------------------------------------------------

SideStateSlots side_state() { return hook_slots<SideStateSlots>().get(); }

void end_side_state(std::string_view request_id) {
  const SideStateSlots slots = side_state();
  if (slots.clear_pending_media) slots.clear_pending_media(request_id);
  if (slots.clear_delegation_budget) slots.clear_delegation_budget(request_id);
  clear_rag_latency(request_id);
}

// Counts of the request's events file: delegations completed, and whether a
// collaboration started / completed.
struct CollaborationCounts {
  std::uint64_t delegations_completed = 0;
  bool started = false;
  bool completed = false;
};

std::optional<CollaborationCounts> read_collaboration_counts(const fs::path& folder) {
  auto text = files::read_file(folder / kRunEventsFileName);
  if (!text || !utf8::is_valid(*text)) return std::nullopt;
  CollaborationCounts counts;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const SortedJson value = parse_json_sorted(line).value_or(SortedJson());
    if (!value.is_object()) continue;
    auto event = value.find("event");
    if (event == value.end() || !event->is_string()) continue;
    const std::string& name = event->get_ref<const std::string&>();
    if (name == "delegation_completed") ++counts.delegations_completed;
    if (name == "collaboration_started") counts.started = true;
    if (name == "collaboration_completed") counts.completed = true;
  }
  return counts;
}

void child_terminal(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                    std::string_view delegation_id, std::string_view child_run_id, std::string_view target_role_id,
                    std::string_view status, std::uint64_t result_chars) {
  std::string_view kind = "run_completed";
  std::string_view state = "completed";
  if (status == "cancelled") {
    kind = "run_cancelled";
    state = "cancelled";
  } else if (status == "failed") {
    kind = "run_failed";
    state = "failed";
  }
  Json fields = Json::object();
  fields["state"] = std::string(state);
  fields["parentRunId"] = rag_run_id(request_id);
  fields["delegationId"] = std::string(delegation_id);
  fields["roleId"] = std::string(target_role_id);
  fields["status"] = std::string(status);
  fields["resultChars"] = result_chars;
  append_rag_child_event(app, session_id, request_id, child_run_id, kind, fields);
}

}  // namespace

void update_side_state_slots(const std::function<void(SideStateSlots&)>& edit) {
  hook_slots<SideStateSlots>().update(edit);
}

// ---- folder and appender ------------------------------------------------------------

Result<fs::path> rag_run_dir(const AppHandle& app, OptionalText session_id, std::string_view request_id) {
  KYV_TRY(fs::path data, doc_store::resolve_app_data_dir(app));
  const std::string session = session_id ? safe_segment(*session_id, "unknown-session") : "unknown-session";
  return data / kRagChatDir / session / safe_segment(request_id, "unknown-request");
}

void append_rag_event(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                      std::string_view kind, const Json& fields) {
  auto dir = rag_run_dir(app, session_id, request_id);
  if (!dir) return;
  auto appended = append_event_in_dir(*dir, rag_run_id(request_id), kind, fields);
  if (!appended) log::raw(fmt::format("[agent_runtime_events] append rag failed event={}: {}", kind, appended.error()));
}

// ---- lifecycle ----------------------------------------------------------------------

void append_rag_run_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                            OptionalText role_id) {
  start_rag_latency(request_id, session_id);
  Json fields = Json::object();
  fields["kind"] = "rag_chat";
  fields["state"] = "running";
  fields["scope"] = rag_scope(request_id, session_id);
  fields["roleId"] = text_or_null(role_id);
  append_rag_event(app, session_id, request_id, "run_started", fields);
}

void append_rag_prompt_built(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                             std::string_view role_id, const std::vector<std::string>& tool_ids) {
  Json fields = Json::object();
  fields["roleId"] = std::string(role_id);
  fields["toolIds"] = tool_ids;
  append_rag_event(app, session_id, request_id, "prompt_built", fields);
}

void write_rag_checkpoint(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                          AgentRunState state) {
  auto dir = rag_run_dir(app, session_id, request_id);
  if (!dir) return;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) {
    log::raw(fmt::format("[agent_runtime_events] rag checkpoint mkdir failed: {}", ec.message()));
    return;
  }
  RuntimeCheckpoint checkpoint;
  checkpoint.runId = rag_run_id(request_id);
  checkpoint.kind = "rag_chat";
  checkpoint.scope = SortedJson(rag_scope(request_id, session_id));
  checkpoint.state = state;
  checkpoint.artifactRefs.checkpointRef = std::string(kCheckpointFileName);
  files::WriteOptions options;
  options.bare_error_message = true;
  auto written = files::write_file_atomic(*dir / kCheckpointFileName, checkpoint_text(checkpoint), options);
  if (!written) log::raw(fmt::format("[agent_runtime_events] rag checkpoint write failed: {}", written.error()));
}

void append_rag_checkpoint_saved(const AppHandle& app, std::string_view request_id, OptionalText session_id) {
  Json fields = Json::object();
  fields["checkpointRef"] = std::string(kCheckpointFileName);
  fields["state"] = "checkpointed";
  fields["artifactRefs"] = Json{{"checkpointRef", std::string(kCheckpointFileName)}};
  append_rag_event(app, session_id, request_id, "checkpoint_saved", fields);
}

void append_rag_run_completed(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view summary) {
  if (auto dir = rag_run_dir(app, session_id, request_id)) {
    if (auto counts = read_collaboration_counts(*dir); counts && counts->started && !counts->completed) {
      Json fields = Json::object();
      fields["workerCount"] = counts->delegations_completed;
      fields["repairRounds"] = rag_delegation_budget_stats(request_id).second;
      fields["summary"] = truncate_for_event(summary, kEventTextMaxChars);
      append_rag_event(app, session_id, request_id, "collaboration_completed", fields);
    }
  }
  append_rag_latency_marker(app, session_id, request_id, "completed",
                            Json{{"summaryChars", utf8::char_count(summary)}});
  Json fields = Json::object();
  fields["state"] = "completed";
  fields["summary"] = truncate_for_event(summary, kEventTextMaxChars);
  append_rag_event(app, session_id, request_id, "run_completed", fields);
  end_side_state(request_id);
}

void append_rag_run_cancelled(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                              std::string_view reason) {
  Json fields = Json::object();
  fields["state"] = "cancelled";
  fields["reason"] = truncate_for_event(reason, kEventTextMaxChars);
  append_rag_event(app, session_id, request_id, "run_cancelled", fields);
  end_side_state(request_id);
}

void append_rag_run_failed(const AppHandle& app, std::string_view request_id, OptionalText session_id) {
  Json fields = Json::object();
  fields["state"] = "failed";
  fields["errorCode"] = std::string(kExitedWithoutTerminalCode);
  fields["message"] = truncate_for_event(kExitedWithoutTerminalMessage, kEventTextMaxChars);
  append_rag_event(app, session_id, request_id, "run_failed", fields);
  end_side_state(request_id);
}

// ---- tool events ---------------------------------------------------------------------

void append_rag_tool_call_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name, Json args_shape) {
  Json fields = Json::object();
  fields["toolCallId"] = std::string(tool_call_id);
  fields["toolName"] = std::string(tool_name);
  fields["argsShape"] = std::move(args_shape);
  append_rag_event(app, session_id, request_id, "tool_call_requested", fields);
}

void append_rag_tool_policy_decided(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view policy, std::string_view decision, OptionalText reason) {
  Json fields = Json::object();
  fields["toolCallId"] = std::string(tool_call_id);
  fields["toolName"] = std::string(tool_name);
  fields["policy"] = std::string(policy);
  fields["decision"] = std::string(decision);
  fields["reason"] = text_or_null(reason);
  append_rag_event(app, session_id, request_id, "tool_policy_decided", fields);
}

void append_rag_tool_call_completed(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                    std::string_view tool_call_id, std::string_view tool_name,
                                    std::string_view status, std::uint64_t result_chars) {
  Json fields = Json::object();
  fields["toolCallId"] = std::string(tool_call_id);
  fields["toolName"] = std::string(tool_name);
  fields["status"] = std::string(status);
  fields["resultChars"] = result_chars;
  append_rag_event(app, session_id, request_id, "tool_call_completed", fields);
}

// ---- latency clock --------------------------------------------------------------------

void append_rag_latency_marker(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                               std::string_view stage, const Json& detail) {
  auto marked = mark_stage(request_id, stage);
  if (!marked) return;
  write_marker(app, session_id, request_id, stage, marked->first, detail);
}

void append_rag_latency_marker_for_request(const AppHandle& app, std::string_view request_id, std::string_view stage,
                                           const Json& detail) {
  auto marked = mark_stage(request_id, stage);
  if (!marked) return;
  const std::optional<std::string>& session = marked->second;
  write_marker(app, session ? OptionalText(*session) : std::nullopt, request_id, stage, marked->first, detail);
}

void clear_rag_latency(std::string_view request_id) {
  std::lock_guard guard(g_latency_mu);
  g_latency.erase(std::string(request_id));
}

void install_latency_marker_hook() {
  ai_client::hooks::set_latency_marker(
      [](const AppHandle& app, std::string_view request_id, std::string_view stage, const Json& detail) {
        append_rag_latency_marker_for_request(app, request_id, stage, detail);
      });
}

// ---- coordination ----------------------------------------------------------------------

void append_rag_delegation_requested(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view delegation_id, std::string_view source_role_id,
                                     std::string_view target_role_id, std::uint64_t goal_chars, std::uint32_t depth) {
  Json fields = Json::object();
  fields["delegationId"] = std::string(delegation_id);
  fields["sourceRoleId"] = std::string(source_role_id);
  fields["targetRoleId"] = std::string(target_role_id);
  fields["goalShape"] = Json{{"chars", goal_chars}};
  fields["depth"] = depth;
  append_rag_event(app, session_id, request_id, "delegation_requested", fields);
}

void append_rag_delegation_decided(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                   std::string_view delegation_id, std::string_view target_role_id,
                                   std::string_view decision, std::string_view reason) {
  Json fields = Json::object();
  fields["delegationId"] = std::string(delegation_id);
  fields["targetRoleId"] = std::string(target_role_id);
  fields["decision"] = std::string(decision);
  fields["policy"] = "role_handoff_allowlist";
  fields["reason"] = truncate_for_event(reason, kDelegationReasonMaxChars);
  append_rag_event(app, session_id, request_id, "delegation_decided", fields);
}

void append_rag_delegation_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                   std::string_view delegation_id, std::string_view child_run_id,
                                   std::string_view target_role_id) {
  Json fields = Json::object();
  fields["delegationId"] = std::string(delegation_id);
  fields["childRunId"] = std::string(child_run_id);
  fields["parentRunId"] = rag_run_id(request_id);
  fields["targetRoleId"] = std::string(target_role_id);
  append_rag_event(app, session_id, request_id, "delegation_started", fields);

  Json child = Json::object();
  child["kind"] = "delegated_role";
  child["state"] = "running";
  child["parentRunId"] = rag_run_id(request_id);
  child["delegationId"] = std::string(delegation_id);
  child["roleId"] = std::string(target_role_id);
  child["scope"] = rag_scope(request_id, session_id);
  append_rag_child_event(app, session_id, request_id, child_run_id, "run_started", child);
}

void append_rag_delegation_completed(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view delegation_id, std::string_view child_run_id,
                                     std::string_view target_role_id, std::string_view status,
                                     std::uint64_t result_chars) {
  Json fields = Json::object();
  fields["delegationId"] = std::string(delegation_id);
  fields["childRunId"] = std::string(child_run_id);
  fields["parentRunId"] = rag_run_id(request_id);
  fields["targetRoleId"] = std::string(target_role_id);
  fields["status"] = std::string(status);
  fields["resultChars"] = result_chars;
  append_rag_event(app, session_id, request_id, "delegation_completed", fields);
  child_terminal(app, request_id, session_id, delegation_id, child_run_id, target_role_id, status, result_chars);
}

void append_rag_child_event(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                            std::string_view child_run_id, std::string_view kind, const Json& fields) {
  auto dir = rag_run_dir(app, session_id, request_id);
  if (!dir) return;
  const fs::path folder = *dir / "children" / safe_segment(child_run_id, "unknown-child");
  auto appended = append_event_in_dir(folder, child_run_id, kind, fields);
  if (!appended)
    log::raw(fmt::format("[agent_runtime_events] append rag child failed event={}: {}", kind, appended.error()));
}

void append_rag_collaboration_started(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                      const std::vector<std::string>& requested,
                                      const std::vector<std::string>& admitted,
                                      const std::vector<std::string>& rejected) {
  Json fields = Json::object();
  fields["requestedRoleIds"] = requested;
  fields["admittedRoleIds"] = admitted;
  fields["rejectedRoleIds"] = rejected;
  fields["budget"] = Json{{"maxDelegations", kCollaborationMaxDelegations},
                          {"maxDepth", kCollaborationMaxDepth},
                          {"maxRepairRounds", kCollaborationMaxRepairRounds}};
  append_rag_event(app, session_id, request_id, "collaboration_started", fields);
}

void append_rag_coordination_decided(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                                     std::string_view mode, std::string_view reason, bool forced,
                                     std::uint64_t task_count) {
  Json fields = Json::object();
  fields["mode"] = std::string(mode);
  fields["reason"] = truncate_for_event(reason, kEventTextMaxChars);
  fields["forced"] = forced;
  fields["taskCount"] = task_count;
  append_rag_event(app, session_id, request_id, "coordination_decided", fields);
}

void append_rag_plan_promoted(const AppHandle& app, std::string_view request_id, OptionalText session_id,
                              OptionalText plan_id) {
  Json fields = Json::object();
  fields["planId"] = text_or_null(plan_id);
  fields["reason"] = "multi-step or recoverable collaboration";
  append_rag_event(app, session_id, request_id, "plan_promoted", fields);
}

void append_rag_human_review_requested(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                       std::string_view review_kind) {
  Json fields = Json::object();
  fields["reviewKind"] = std::string(review_kind);
  fields["reviewId"] = fmt::format("rag-user-choice:{}", request_id);
  fields["blocking"] = true;
  fields["state"] = "waiting_human";
  append_rag_event(app, session_id, request_id, "human_review_requested", fields);
}

void append_rag_human_review_resolved(const AppHandle& app, OptionalText session_id, std::string_view request_id,
                                      std::string_view outcome) {
  Json fields = Json::object();
  fields["reviewId"] = fmt::format("rag-user-choice:{}", request_id);
  fields["outcome"] = std::string(outcome);
  fields["state"] = "running";
  append_rag_event(app, session_id, request_id, "human_review_resolved", fields);
}

// ---- guard ------------------------------------------------------------------------------

RagRuntimeTraceGuard::RagRuntimeTraceGuard(const AppHandle& app, std::string request_id,
                                           std::optional<std::string> session_id)
    : app_(app), request_id_(std::move(request_id)), session_id_(std::move(session_id)) {}

RagRuntimeTraceGuard::~RagRuntimeTraceGuard() {
  if (terminal_) return;
  append_rag_run_failed(app_, request_id_, session());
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

namespace kyv::agent {

std::pair<std::uint32_t, std::uint32_t> rag_delegation_budget_stats(std::string_view request_id) {
  auto slots = hook_slots<runtime_events::SideStateSlots>().get();
  return slots.delegation_budget_stats ? slots.delegation_budget_stats(request_id) : std::make_pair(0u, 0u);
}

void clear_rag_delegation_budget(std::string_view request_id) {
  auto slots = hook_slots<runtime_events::SideStateSlots>().get();
  if (slots.clear_delegation_budget) slots.clear_delegation_budget(request_id);
}

}  // namespace kyv::agent
