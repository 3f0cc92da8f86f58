#include "agent/plan_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "agent/plan_close_gate.h"
#include "agent/plan_hierarchy.h"
#include "agent/plan_hooks.h"
#include "agent/plan_paths.h"
#include "agent/plan_store.h"
#include "agent/plan_subplans.h"
#include "ai_client/events.h"
#include "commands/args.h"
#include "commands/router.h"
#include "core/files.h"
#include "core/hooks.h"
#include "core/utf8.h"

namespace kyv::agent {

namespace fs = std::filesystem;

namespace plan_hooks {
Slots slots() { return hook_slots<Slots>().get(); }
void update(const std::function<void(Slots&)>& edit) { hook_slots<Slots>().update(edit); }
}  // namespace plan_hooks

namespace {


// The report's "meta.json": both keys required text.
struct ReportFileMeta {
  std::string report_title;
  std::string summary;
};
KYV_RECORD(ReportFileMeta, KYV_FIELD(report_title, "report_title"), KYV_FIELD(summary, "summary"));

std::optional<AgentPlanReportDone> read_report(const fs::path& plan_dir, const std::string& plan_title) {
  auto final_text = files::read_file(plan_dir / "report" / "final.md");
  if (!final_text || !utf8::is_valid(*final_text)) return std::nullopt;
  AgentPlanReportDone done{plan_title, "", std::move(*final_text)};
  if (auto meta_text = files::read_file(plan_dir / "report" / "meta.json")) {
    if (auto meta = decode::decode_text<ReportFileMeta>(*meta_text)) {
      done.reportTitle = meta->report_title;
      done.summary = meta->summary;
    }
  }
  return done;
}

std::string path_text(const fs::path& path) { return utf8::from_lossy(path.string()); }

doc_store::AppHandle app_of(const commands::Call& call) { return {call.shell, call.states}; }

}  // namespace

Json get_plan_result_to_json(const GetPlanResult& result) {
  Json persisted = Json::object();
  persisted["plan"] = plan_to_json(result.plan);
  persisted["stepsSummary"] = step_summaries_to_json(result.stepsSummary);
  Json runtime = Json::object();
  if (result.plan.currentStep) runtime["currentStepIndex"] = *result.plan.currentStep;
  Json out = Json::object();
  out["persistedState"] = std::move(persisted);
  out["runtimeState"] = std::move(runtime);
  return out;
}

Json plan_load_result_to_json(const AgentPlanLoadResult& result) {
  Json out = Json::object();
  out["meta"] = plan_to_json(result.meta);
  out["researchContext"] = result.researchContext;
  if (result.reportDone) {
    out["reportDone"] = Json{{"reportTitle", result.reportDone->reportTitle},
                             {"summary", result.reportDone->summary},
                             {"finalContent", result.reportDone->finalContent}};
  } else {
    out["reportDone"] = nullptr;
  }
  return out;
}

Result<std::vector<AgentPlanMeta>> agent_plan_list(const doc_store::AppHandle& app) {
  auto data = doc_store::resolve_app_data_dir(app);
  if (!data) return fail(fmt::format("无法获取 app_data_dir: {}", data.error()));
  const fs::path root = *data / plan_paths::kAgentPlansDirName;
  std::error_code ec;
  if (!fs::exists(root, ec)) return std::vector<AgentPlanMeta>{};
  fs::directory_iterator it(root, ec);
  if (ec) return fail(fmt::format("读取计划目录失败: {}", ec.message()));
  std::vector<AgentPlanMeta> plans;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    if (!it->is_directory(entry_ec)) continue;
    auto text = files::read_file(it->path() / plan_store::kPlanFileName);
    if (!text) continue;
    auto plan = parse_plan_json(*text);
    if (!plan || plan->parentPlanId) continue;
    plans.push_back(std::move(*plan));
  }
  std::stable_sort(plans.begin(), plans.end(),
                   [](const AgentPlanMeta& a, const AgentPlanMeta& b) { return a.createdAt > b.createdAt; });
  return plans;
}

Result<AgentPlanLoadResult> agent_plan_load(const doc_store::AppHandle& app, std::string_view plan_id) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  KYV_TRY(fs::path dir, plan_store::plan_dir_for(root, plan_id, plan_store::PlanAccess::Load));
  KYV_TRY(AgentPlanMeta plan, plan_store::plan_store_load_plan_under(root, plan_id));
  const plan_hooks::Slots hooks = plan_hooks::slots();
  if (plan.status == "waiting_external" && plan.completionGate && hooks.restore_plan_tasks)
    hooks.restore_plan_tasks(app, plan_id, plan.completionGate->pendingExternalTasks);
  AgentPlanLoadResult result;
  result.researchContext = hooks.read_all_steps_context ? hooks.read_all_steps_context(app, plan_id) : "";
  result.reportDone = read_report(dir, plan.title);
  if (plan.status == "running" && !(hooks.plan_is_running && hooks.plan_is_running(plan_id))) {
    Json payload = Json::object();
    payload["errorMsg"] = std::string(kPlanInterruptedText);
    payload["planId"] = std::string(plan_id);
    payload["resumeFromStep"] = plan.currentStep ? static_cast<std::uint64_t>(*plan.currentStep) + 1 : 0;
    ai_client::emit_event(app, kPlanInterruptedEvent.data(), payload);
  }
  result.meta = std::move(plan);
  return result;
}

Result<GetPlanResult> get_plan(const doc_store::AppHandle& app, std::string_view plan_id) {
  KYV_TRY(AgentPlanMeta plan, plan_store::plan_store_load_plan(app, plan_id));
  GetPlanResult result;
  for (const AgentPlanStepMeta& step : plan.steps)
    result.stepsSummary.push_back({step.stepIndex, plan_store::step_output_present(app, plan_id, step.stepIndex)});
  result.plan = std::move(plan);
  return result;
}

Result<std::string> agent_plan_create(const doc_store::AppHandle& app, CreatePlanInput input) {
  input.status = "running";
  KYV_TRY(fs::path dir, create_plan(app, std::move(input)));
  return path_text(dir);
}

Result<std::string> propose_plan(const doc_store::AppHandle& app, CreatePlanInput input) {
  input.status = "proposed";
  input.kb_article_output_rel_dir.reset();
  const std::string plan_id = input.plan_id;
  KYV_TRY(fs::path dir, create_plan(app, std::move(input)));
  plan_store::plan_event_emit_status_changed(app, plan_id, "proposed");
  return path_text(dir);
}

Result<void> approve_plan(const doc_store::AppHandle& app, std::string_view plan_id) {
  KYV_TRY_VOID(plan_store::plan_runtime_transition(app, plan_id, "approved"));
  plan_store::plan_event_emit_status_changed(app, plan_id, "approved");
  return ok();
}

Result<void> agent_plan_update_proposed(const doc_store::AppHandle& app, std::string_view plan_id,
                                        std::vector<AgentPlanStepMeta> steps, const std::optional<std::string>& title,
                                        const std::optional<std::string>& original_question,
                                        const std::optional<std::string>& kb_article_output_rel_dir) {
  // The load error carries the store's code, as the transition's does.
  auto root = plan_paths::agent_plans_root(app);
  if (!root) return fail(fmt::format("PLAN_STORE_LOAD_FAILED: {}", root.error()));
  if (auto checked = plan_store::plan_dir_for(*root, plan_id, plan_store::PlanAccess::Load); !checked)
    return fail(fmt::format("PLAN_STORE_LOAD_FAILED: {}", checked.error()));
  if (auto loaded = plan_store::plan_store_load_plan(app, plan_id); !loaded)
    return fail(fmt::format("PLAN_STORE_LOAD_FAILED: {}", loaded.error()));
  auto updated = plan_store::plan_store_update(app, plan_id, [&](AgentPlanMeta& plan) -> Result<void> {
    if (plan.status != "proposed")
      return fail(fmt::format("PLAN_RUNTIME_INVALID_STATE: 仅允许在 proposed 状态下更新计划，当前状态: {}", plan.status));
    std::vector<RawPlanStepInput> raw;
    for (const AgentPlanStepMeta& step : steps) raw.push_back(raw_step_of(step));
    plan.steps = normalize_plan_steps_for_storage(std::move(raw));
    if (title && !utf8::trim(*title).empty()) plan.title = std::string(utf8::trim(*title));
    if (original_question && !utf8::trim(*original_question).empty())
      plan.originalQuestion = std::string(utf8::trim(*original_question));
    if (kb_article_output_rel_dir) plan.kbArticleOutputRelDir = normalize_kb_article_rel_dir(kb_article_output_rel_dir);
    return ok();
  });
  if (!updated) return fail(updated.error());
  return ok();
}

Result<void> agent_plan_finish(const doc_store::AppHandle& app, std::string_view plan_id, std::string_view status) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  KYV_TRY(fs::path dir, plan_store::plan_dir_for(root, plan_id, plan_store::PlanAccess::Load));
  auto guard = plan_store::lock_plan_dir(dir);
  if (status == "done") {
    KYV_TRY(AgentPlanMeta plan, plan_store::plan_store_load_plan_under(root, plan_id));
    const auto gate = plan_close_gate::evaluate(app, plan_id, plan, true);
    if (!gate.passed) {
      std::string joined;
      for (std::size_t i = 0; i < gate.blockers.size(); ++i) joined += (i ? "；" : "") + gate.blockers[i];
      return fail(fmt::format("PLAN_CLOSE_BLOCKED: {}", joined));
    }
  }
  KYV_TRY(AgentPlanMeta plan, plan_store::plan_store_load_plan_under(root, plan_id));
  plan.status = std::string(status);
  if (auto written = plan_store::write_plan_file(dir, plan); !written) {
    // The store's writer says "写入 …"; a finish reports an update.
    const std::string prefix = "写入 plan.json 失败: ";
    const std::string& error = written.error();
    return fail("更新 plan.json 失败: " + (error.starts_with(prefix) ? error.substr(prefix.size()) : error));
  }
  if (status == "done") {
    if (auto write = plan_hooks::slots().write_plan_node_completion_for_dir) (void)write(app, plan_id, dir, plan);
  }
  return ok();
}

// ---- command handlers ------------------------------------------------------------

namespace {

Result<CreatePlanInput> read_create_args(const commands::Args& args, bool with_kb_dir) {
  CreatePlanInput input;
  KYV_TRY(input.plan_id, args.get<std::string>("planId"));
  KYV_TRY(input.title, args.get<std::string>("title"));
  KYV_TRY(input.original_question, args.get<std::string>("originalQuestion"));
  KYV_TRY(input.steps, args.get<std::vector<AgentPlanStepMeta>>("steps"));
  KYV_TRY(input.output_type, args.get<std::optional<std::string>>("outputType"));
  KYV_TRY(input.root_output_strategy, args.get<std::optional<PlanRootOutputStrategy>>("rootOutputStrategy"));
  KYV_TRY(input.root_output_step_index, args.get<std::optional<std::uint32_t>>("rootOutputStepIndex"));
  if (with_kb_dir) {
    KYV_TRY(input.kb_article_output_rel_dir, args.get<std::optional<std::string>>("kbArticleOutputRelDir"));
  }
  return input;
}

Result<Json> list_command(commands::Call& call) {
  KYV_TRY(std::vector<AgentPlanMeta> plans, agent_plan_list(app_of(call)));
  return decode::to_json(plans);
}

Result<Json> load_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY(AgentPlanLoadResult result, agent_plan_load(app_of(call), plan_id));
  return plan_load_result_to_json(result);
}

Result<Json> get_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY(GetPlanResult result, get_plan(app_of(call), plan_id));
  return get_plan_result_to_json(result);
}

Result<Json> create_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(CreatePlanInput input, read_create_args(args, true));
  KYV_TRY(std::string path, agent_plan_create(app_of(call), std::move(input)));
  return Json(path);
}

Result<Json> propose_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(CreatePlanInput input, read_create_args(args, false));
  KYV_TRY(std::string path, propose_plan(app_of(call), std::move(input)));
  return Json(path);
}

Result<Json> approve_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY_VOID(approve_plan(app_of(call), plan_id));
  return Json(nullptr);
}

Result<Json> update_proposed_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY(std::vector<AgentPlanStepMeta> steps, args.get<std::vector<AgentPlanStepMeta>>("steps"));
  KYV_TRY(std::optional<std::string> title, args.get<std::optional<std::string>>("title"));
  KYV_TRY(std::optional<std::string> question, args.get<std::optional<std::string>>("originalQuestion"));
  KYV_TRY(std::optional<std::string> kb_dir, args.get<std::optional<std::string>>("kbArticleOutputRelDir"));
  KYV_TRY_VOID(agent_plan_update_proposed(app_of(call), plan_id, std::move(steps), title, question, kb_dir));
  return Json(nullptr);
}

Result<Json> finish_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY(std::string status, args.get<std::string>("status"));
  KYV_TRY_VOID(agent_plan_finish(app_of(call), plan_id, status));
  return Json(nullptr);
}

Result<Json> hierarchy_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string plan_id, args.get<std::string>("planId"));
  KYV_TRY(GetPlanTaskHierarchyResult result, get_plan_task_hierarchy_impl(app_of(call), plan_id));
  return task_hierarchy_to_json(result);
}

Result<Json> list_sub_plans_command(commands::Call& call) {
  commands::Args args(call);
  KYV_TRY(std::string parent, args.get<std::string>("parentPlanId"));
  KYV_TRY(std::vector<SubPlanEntry> entries, agent_plan_list_sub_plans(app_of(call), parent));
  return sub_plan_entries_to_json(entries);
}

}  // namespace

void register_plan_commands(commands::Router& router) {
  router.set_handler("agent_plan_list_sub_plans", list_sub_plans_command);
  router.set_handler("get_plan_task_hierarchy", hierarchy_command);
  router.set_handler("agent_plan_list", list_command);
  router.set_handler("agent_plan_load", load_command);
  router.set_handler("get_plan", get_command);
  router.set_handler("agent_plan_create", create_command);
  router.set_handler("propose_plan", propose_command);
  router.set_handler("approve_plan", approve_command);
  router.set_handler("agent_plan_update_proposed", update_proposed_command);
  router.set_handler("agent_plan_finish", finish_command);
}

}  // namespace kyv::agent
