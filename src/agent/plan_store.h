// The one place where a plan's "plan.json" is read and written as a whole.
//
// Writes go through `write_plan_file` (a temporary file, fsync, rename), so a
// crash or a full disk never leaves a truncated plan. A save does not create
// the plan's folder: plan creation does.
//
// Every load–change–save of a plan runs under that plan's lock (one
// process-wide lock per plan folder): through `plan_store_update`, or while
// holding `lock_plan` where a writer stores the record without the store's
// stamps. Reads take no lock. Nobody holds two plans' locks at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/plan_records.h"
#include "core/result.h"
#include "doc_store/app_db.h"

namespace kyv::agent::plan_store {

inline constexpr std::string_view kPlanFileName = "plan.json";
inline constexpr std::string_view kStatusChangedEvent = "agent-plan-status-changed";

// The plan's folder for reading or for writing its file. An invalid id gives
// the id's own text; a folder that leads out of the plans root gives the
// store's text for that access ("读取 plan.json 失败: 目标路径越界", or
// "写入 plan.json 失败: 目标路径越界").
enum class PlanAccess { Load, Save };
Result<std::filesystem::path> plan_dir_for(const std::filesystem::path& root, std::string_view plan_id,
                                           PlanAccess access);

Result<AgentPlanMeta> plan_store_load_plan(const doc_store::AppHandle& app, std::string_view plan_id);
Result<AgentPlanMeta> plan_store_load_plan_under(const std::filesystem::path& root, std::string_view plan_id);

// Sets `updatedAt` (now), fills an absent `schemaVersion` ("2") and
// `runtimeVersion` ("1"), and writes the plan's file.
Result<void> plan_store_save_plan(const doc_store::AppHandle& app, std::string_view plan_id, AgentPlanMeta& plan);

// Writes `plan` pretty into "<plan_dir>/plan.json" as it is (no stamps). The
// folder must exist. Error: "写入 plan.json 失败: {system message}".
Result<void> write_plan_file(const std::filesystem::path& plan_dir, const AgentPlanMeta& plan);

// Holds one plan's lock for the life of the object.
class PlanLock {
 public:
  explicit PlanLock(std::shared_ptr<std::mutex> mu) : mu_(std::move(mu)), lock_(*mu_) {}

 private:
  std::shared_ptr<std::mutex> mu_;
  std::unique_lock<std::mutex> lock_;
};

// Validates the id and takes the lock of its folder (blocking).
Result<std::unique_ptr<PlanLock>> lock_plan(const doc_store::AppHandle& app, std::string_view plan_id);
std::unique_ptr<PlanLock> lock_plan_dir(const std::filesystem::path& plan_dir);

// A change to a loaded plan; a failure text refuses it and nothing is written.
using PlanChange = std::function<Result<void>(AgentPlanMeta&)>;

// Validate, lock, load, change, save, unlock; the saved plan. Callers send
// their events after it returns.
Result<AgentPlanMeta> plan_store_update(const doc_store::AppHandle& app, std::string_view plan_id,
                                        const PlanChange& change);

// The same with a change that may decline: false leaves the file untouched
// and gives none.
using PlanChangeIf = std::function<Result<bool>(AgentPlanMeta&)>;
Result<std::optional<AgentPlanMeta>> plan_store_update_if(const doc_store::AppHandle& app, std::string_view plan_id,
                                                          const PlanChangeIf& change);

// The guarded status move ("proposed" -> "approved", "approved" -> "running",
// ...); sends no event.
Result<void> plan_runtime_transition(const doc_store::AppHandle& app, std::string_view plan_id,
                                     std::string_view new_status);

// The consistency check of a plan about to be accepted as "done", with one
// step-output-present flag per step.
Result<void> plan_runtime_validate_state_combo(const AgentPlanMeta& plan, const std::vector<bool>& step_outputs);

// "agent-plan-status-changed" {"planId", "status"} to every window; a failed
// send is ignored.
void plan_event_emit_status_changed(const doc_store::AppHandle& app, std::string_view plan_id,
                                    std::string_view status);

// True when the step's "output.md" reads as text and is not blank.
bool step_output_present_under(const std::filesystem::path& root, std::string_view plan_id, std::uint32_t step_index);
bool step_output_present(const doc_store::AppHandle& app, std::string_view plan_id, std::uint32_t step_index);
// One flag per step of `plan`, in stored order.
std::vector<bool> step_output_flags_under(const std::filesystem::path& root, std::string_view plan_id,
                                          const AgentPlanMeta& plan);

}  // namespace kyv::agent::plan_store
