#include "agent/plan_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "agent/plan_ids.h"
#include "agent/plan_paths.h"
#include "ai_client/events.h"
#include "core/files.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"

namespace kyv::agent::plan_store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLoadFailedCode = "PLAN_STORE_LOAD_FAILED";
constexpr std::string_view kIllegalTransitionCode = "PLAN_RUNTIME_ILLEGAL_TRANSITION";
constexpr std::string_view kInvalidStateCode = "PLAN_RUNTIME_INVALID_STATE";

std::string sys_message(int err) { return std::error_code(err, std::generic_category()).message(); }

// The whole file as text; the error is the system's message alone.
Result<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(sys_message(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return fail(sys_message(EISDIR));
    }
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(sys_message(err));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!utf8::is_valid(out)) return fail(std::string("stream did not contain valid UTF-8"));
  return out;
}

// One lock per plan folder, alive while someone holds or waits for it.
class PlanLocks {
 public:
  std::shared_ptr<std::mutex> get(const fs::path& dir) {
    const std::string key = dir.lexically_normal().string();
    std::lock_guard guard(mu_);
    if (locks_.size() > 256) prune();
    auto& slot = locks_[key];
    std::shared_ptr<std::mutex> mu = slot.lock();
    if (!mu) {
      mu = std::make_shared<std::mutex>();
      slot = mu;
    }
    return mu;
  }

 private:
  void prune() {
    for (auto it = locks_.begin(); it != locks_.end();) it = it->second.expired() ? locks_.erase(it) : std::next(it);
  }

  std::mutex mu_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;  // guarded by mu_
};

PlanLocks& plan_locks() {
  static PlanLocks locks;
  return locks;
}

bool transition_allowed(std::string_view from, std::string_view to) {
  static const std::map<std::string_view, std::vector<std::string_view>> kAllowed = {
      {"proposed", {"approved"}},
      {"approved", {"running"}},
      {"running", {"done", "error", "cancelled", "needs_repair", "waiting_human", "waiting_external"}},
      {"needs_repair", {"running", "error", "cancelled", "waiting_human"}},
      {"waiting_external", {"running", "error", "cancelled", "waiting_human"}},
      {"waiting_human", {"running", "cancelled"}},
  };
  auto it = kAllowed.find(from);
  if (it == kAllowed.end()) return false;
  for (std::string_view allowed : it->second)
    if (allowed == to) return true;
  return false;
}

void stamp(AgentPlanMeta& plan) {
  plan.updatedAt = agent::time::now_iso();
  if (!plan.schemaVersion) plan.schemaVersion = "2";
  if (!plan.runtimeVersion) plan.runtimeVersion = "1";
}

// Load, change, save under the plan's lock; `wrap_load_error` prefixes load
// failures (the transition's code).
Result<AgentPlanMeta> update_locked(const doc_store::AppHandle& app, std::string_view plan_id,
                                    const PlanChange& change, bool wrap_load_error) {
  auto wrap = [&](std::string error) {
    return wrap_load_error ? fmt::format("{}: {}", kLoadFailedCode, error) : std::move(error);
  };
  auto root = plan_paths::agent_plans_root(app);
  if (!root) return fail(wrap(root.error()));
  auto dir = plan_dir_for(*root, plan_id, PlanAccess::Load);
  if (!dir) return fail(wrap(dir.error()));
  auto guard = lock_plan_dir(*dir);
  auto plan = plan_store_load_plan_under(*root, plan_id);
  if (!plan) return fail(wrap(plan.error()));
  KYV_TRY_VOID(change(*plan));
  stamp(*plan);
  KYV_TRY_VOID(write_plan_file(*dir, *plan));
  return std::move(*plan);
}

}  // namespace

Result<fs::path> plan_dir_for(const fs::path& root, std::string_view plan_id, PlanAccess access) {
  KYV_TRY_VOID(plan_ids::validate_plan_id(plan_id));
  auto dir = plan_paths::plan_dir_under_agent_plans(root, plan_id);
  if (dir) return dir;
  return fail(fmt::format("{} plan.json 失败: {}", access == PlanAccess::Load ? "读取" : "写入", dir.error()));
}

Result<AgentPlanMeta> plan_store_load_plan(const doc_store::AppHandle& app, std::string_view plan_id) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  return plan_store_load_plan_under(root, plan_id);
}

Result<AgentPlanMeta> plan_store_load_plan_under(const fs::path& root, std::string_view plan_id) {
  KYV_TRY(fs::path dir, plan_dir_for(root, plan_id, PlanAccess::Load));
  auto text = read_text(dir / kPlanFileName);
  if (!text) return fail(fmt::format("读取 plan.json 失败: {}", text.error()));
  auto plan = parse_plan_json(*text);
  if (!plan) return fail(fmt::format("解析 plan.json 失败: {}", plan.error()));
  return plan;
}

Result<void> write_plan_file(const fs::path& plan_dir, const AgentPlanMeta& plan) {
  files::WriteOptions options;
  options.create_parent_folders = false;
  options.bare_error_message = true;
  auto written = files::write_file_atomic(plan_dir / kPlanFileName, plan_to_pretty_json(plan), options);
  if (!written) return fail(fmt::format("写入 plan.json 失败: {}", written.error()));
  return ok();
}

Result<void> plan_store_save_plan(const doc_store::AppHandle& app, std::string_view plan_id, AgentPlanMeta& plan) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  stamp(plan);
  KYV_TRY(fs::path dir, plan_dir_for(root, plan_id, PlanAccess::Save));
  return write_plan_file(dir, plan);
}

Result<std::unique_ptr<PlanLock>> lock_plan(const doc_store::AppHandle& app, std::string_view plan_id) {
  KYV_TRY(fs::path dir, plan_paths::plan_dir(app, plan_id));
  return lock_plan_dir(dir);
}

std::unique_ptr<PlanLock> lock_plan_dir(const fs::path& plan_dir) {
  return std::make_unique<PlanLock>(plan_locks().get(plan_dir));
}

Result<AgentPlanMeta> plan_store_update(const doc_store::AppHandle& app, std::string_view plan_id,
                                        const PlanChange& change) {
  return update_locked(app, plan_id, change, false);
}

Result<std::optional<AgentPlanMeta>> plan_store_update_if(const doc_store::AppHandle& app, std::string_view plan_id,
                                                          const PlanChangeIf& change) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  KYV_TRY(fs::path dir, plan_paths::plan_dir_under_agent_plans(root, plan_id));
  auto guard = lock_plan_dir(dir);
  KYV_TRY(AgentPlanMeta plan, plan_store_load_plan_under(root, plan_id));
  KYV_TRY(bool changed, change(plan));
  if (!changed) return std::optional<AgentPlanMeta>();
  stamp(plan);
  KYV_TRY_VOID(write_plan_file(dir, plan));
  return std::optional<AgentPlanMeta>(std::move(plan));
}

Result<void> plan_runtime_transition(const doc_store::AppHandle& app, std::string_view plan_id,
                                     std::string_view new_status) {
  auto moved = update_locked(
      app, plan_id,
      [&](AgentPlanMeta& plan) -> Result<void> {
        if (!transition_allowed(plan.status, new_status))
          return fail(fmt::format("{}: 非法状态迁移 {} -> {}", kIllegalTransitionCode, plan.status, new_status));
        plan.status = std::string(new_status);
        return ok();
      },
      true);
  if (!moved) return fail(moved.error());
  return ok();
}

Result<void> plan_runtime_validate_state_combo(const AgentPlanMeta& plan, const std::vector<bool>& step_outputs) {
  if (plan.status != "done") return ok();
  if (step_outputs.size() != plan.steps.size())
    return fail(fmt::format("{}: plan 为 done 但步骤输出数量不一致", kInvalidStateCode));
  for (bool present : step_outputs)
    if (!present) return fail(fmt::format("{}: plan 为 done 但存在未完成步骤", kInvalidStateCode));
  if (!plan.completionGate) return ok();
  const PlanCompletionGate& gate = *plan.completionGate;
  std::vector<std::string> problems;
  for (const PlanExternalTaskRef& task : gate.pendingExternalTasks)
    if (task.status != "done") problems.push_back(fmt::format("外部任务 {} 尚未完成（{}）", task.taskId, task.status));
  for (const PlanArtifactRef& required : gate.requiredArtifacts) {
    bool matched = false;
    for (const PlanArtifactRef& artifact : gate.artifacts) {
      if (artifact.kind != required.kind) continue;
      if (required.stepIndex && artifact.stepIndex != required.stepIndex) continue;
      if (required.mediaType && artifact.mediaType != required.mediaType) continue;
      matched = true;
      break;
    }
    if (!matched) problems.push_back(fmt::format("缺少必需产物 {}", required.kind));
  }
  if (plan.executionMode == PlanExecutionMode::Interactive && plan.postPlanReview && plan.postPlanReview->enabled &&
      (!gate.reviewDecision || gate.reviewDecision->verdict != PlanReviewVerdict::Complete))
    problems.push_back("计划复盘尚未给出 complete 决策");
  if (problems.empty()) return ok();
  std::string joined;
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) joined += "；";
    joined += problems[i];
  }
  return fail(fmt::format("{}: plan 为 done 但完成门禁未通过：{}", kInvalidStateCode, joined));
}

void plan_event_emit_status_changed(const doc_store::AppHandle& app, std::string_view plan_id,
                                    std::string_view status) {
  Json payload = Json::object();
  payload["planId"] = std::string(plan_id);
  payload["status"] = std::string(status);
  ai_client::emit_event(app, kStatusChangedEvent.data(), payload);
}

bool step_output_present_under(const fs::path& root, std::string_view plan_id, std::uint32_t step_index) {
  auto dir = plan_paths::step_dir_under(root, plan_id, step_index);
  if (!dir) return false;
  auto text = read_text(*dir / "output.md");
  return text && !utf8::trim(*text).empty();
}

bool step_output_present(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index) {
  auto root = plan_paths::agent_plans_root(app);
  return root && step_output_present_under(*root, plan_id, step_index);
}

std::vector<bool> step_output_flags_under(const fs::path& root, std::string_view plan_id, const AgentPlanMeta& plan) {
  std::vector<bool> flags;
  flags.reserve(plan.steps.size());
  for (const AgentPlanStepMeta& step : plan.steps) flags.push_back(step_output_present_under(root, plan_id, step.stepIndex));
  return flags;
}

}  // namespace kyv::agent::plan_store
