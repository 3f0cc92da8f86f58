#include "agent/plan_create.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "agent/plan_ids.h"
#include "agent/plan_paths.h"
#include "agent/plan_step_rules.h"
#include "agent/plan_store.h"
#include "core/hash.h"
#include "core/utf8.h"
#include "prompt/agent_time.h"
#include "prompt/hooks.h"
#include "tool_args/helpers.h"

namespace kyv::agent {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A new required artefact is a duplicate of one of the same kind and step
// whose reference is empty or equal (or when the new one names none).
bool duplicate_required(const std::vector<PlanArtifactRef>& list, const PlanArtifactRef& entry) {
  for (const PlanArtifactRef& existing : list) {
    if (existing.kind != entry.kind || existing.stepIndex != entry.stepIndex) continue;
    if (entry.reference.empty() || existing.reference.empty() || existing.reference == entry.reference) return true;
  }
  return false;
}

void add_required(std::vector<PlanArtifactRef>& list, PlanArtifactRef entry) {
  if (!duplicate_required(list, entry)) list.push_back(std::move(entry));
}

bool has_write_cue(std::string_view goal) {
  return contains(goal, "Fw") || contains(goal, "写入") || contains(goal, "落盘") ||
         contains(utf8::to_ascii_lower(goal), "write ");
}

void add_role_requirements(const doc_store::AppHandle& app, AgentPlanMeta& plan) {
  std::vector<PlanArtifactRef>& required = plan.completionGate->requiredArtifacts;
  for (const AgentPlanStepMeta& step : plan.steps) {
    if (!step.role) continue;
    const auto role = prompt::get_role_def(app, *step.role);
    if (!role) continue;
    const std::string role_id = role->id.empty() ? *step.role : role->id;
    const auto& contract = role->orchestration_contract;
    if (contract) {
      for (const std::string& kind : contract->output_kinds)
        add_required(required, {kind, "", std::nullopt, fmt::format("角色 {} 的约定产物", *step.role), std::nullopt,
                                step.stepIndex});
    }
    std::vector<PlanArtifactRef> collected;
    const auto& tools = role->tool_ids_plan_step;
    if (tools && std::find(tools->begin(), tools->end(), "Fw") != tools->end() && has_write_cue(step.goal)) {
      collected.push_back({"kb_file", "", "text/markdown", fmt::format("角色 {} 必须实际写入约定文件", role_id), "Fw",
                           step.stepIndex});
    }
    bool external = contract && contract->external_completion;
    std::optional<std::string> plugin_tool;
    if (tools) {
      for (const std::string& name : *tools) {
        if (contains(name, "submitter") || contains(name, "ppt_submit") || contains(name, "slide_generator"))
          external = true;
        if (!plugin_tool && name.starts_with("wasm_plugin__")) plugin_tool = name;
      }
    }
    const bool deck = contains(utf8::to_ascii_lower(step.goal), "ppt") || contains(step.goal, "幻灯片");
    if (external && deck) {
      collected.push_back({"download", "", std::nullopt, fmt::format("角色 {} 的最终可下载交付物", role_id), plugin_tool,
                           step.stepIndex});
    }
    for (PlanArtifactRef& entry : collected) add_required(required, std::move(entry));
  }
}

}  // namespace

RawPlanStepInput raw_step_of(const AgentPlanStepMeta& step) {
  return {step.stepIndex, step.kind, step.goal, step.role, step.readStepIds, step.tools};
}

std::optional<std::string> normalize_kb_article_rel_dir(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view text = utf8::trim(*value);
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

std::vector<AgentPlanStepMeta> normalize_plan_steps_for_storage(std::vector<RawPlanStepInput> steps) {
  std::optional<std::map<std::uint32_t, std::uint32_t>> table;
  {
    std::map<std::uint32_t, std::uint32_t> positions;
    bool usable = true;
    for (std::size_t i = 0; i < steps.size() && usable; ++i) {
      if (!steps[i].stepIndex || !positions.emplace(*steps[i].stepIndex, static_cast<std::uint32_t>(i)).second)
        usable = false;
    }
    if (usable) table = std::move(positions);
  }
  std::vector<AgentPlanStepMeta> out;
  out.reserve(steps.size());
  for (std::size_t p = 0; p < steps.size(); ++p) {
    RawPlanStepInput& raw = steps[p];
    const auto i = static_cast<std::uint32_t>(p);
    AgentPlanStepMeta step{i, std::move(raw.kind), std::move(raw.goal), std::move(raw.role), std::nullopt, std::nullopt};
    if (raw.readStepIds) {
      std::vector<std::uint32_t> mapped;
      for (std::uint32_t u : *raw.readStepIds) {
        if (table) {
          if (auto it = table->find(u); it != table->end()) {
            mapped.push_back(it->second);
            continue;
          }
        }
        const std::uint32_t v = u == 0 ? 0 : u - 1;
        if (v < i) mapped.push_back(v);
      }
      step.readStepIds = normalize_read_step_ids(i, mapped);
    }
    if (raw.tools) {
      std::vector<std::string> tools;
      for (const std::string& name : *raw.tools) {
        std::string_view trimmed = utf8::trim(name);
        if (!trimmed.empty()) tools.emplace_back(trimmed);
      }
      if (!tools.empty()) step.tools = std::move(tools);
    }
    out.push_back(std::move(step));
  }
  return out;
}

Result<std::pair<std::optional<PlanRootOutputStrategy>, std::optional<std::uint32_t>>>
parse_root_output_strategy_from_args(const Json& arguments) {
  std::optional<PlanRootOutputStrategy> strategy;
  std::optional<std::uint32_t> index;
  if (!arguments.is_object()) return std::make_pair(strategy, index);
  auto pick = [&](const char* snake, const char* camel) -> const Json* {
    auto it = arguments.find(snake);
    if (it != arguments.end()) return &*it;
    it = arguments.find(camel);
    return it != arguments.end() ? &*it : nullptr;
  };
  if (const Json* value = pick("root_output_strategy", "rootOutputStrategy")) {
    PlanRootOutputStrategy read{};
    auto decoded = decode::decode_into(*value, read);
    if (!decoded) return fail(fmt::format("rootOutputStrategy 非法: {}", decoded.error()));
    strategy = read;
  }
  if (const Json* value = pick("root_output_step_index", "rootOutputStepIndex")) {
    if (auto loose = tools::helpers::json_u64_loose(*value)) index = static_cast<std::uint32_t>(*loose & 0xFFFFFFFFu);
  }
  return std::make_pair(strategy, index);
}

std::optional<std::string> normalize_form_plan_parent_plan_id(const std::optional<std::string>& found,
                                                              std::string_view current_plan_id,
                                                              std::uint32_t current_step_index, bool in_plan_step) {
  std::optional<std::string> id;
  if (found) {
    std::string_view trimmed = utf8::trim(*found);
    if (!trimmed.empty()) id = std::string(trimmed);
  }
  if (!in_plan_step) return id;
  if (!id) return std::string(current_plan_id);
  const std::string lower = utf8::to_ascii_lower(*id);
  const std::string step = std::to_string(current_step_index);
  for (const std::string& placeholder :
       {std::string("current_plan"), std::string("current_plan_id"), std::string("{current_plan_id}"),
        "current_plan_id/step-" + step, "current_plan/step-" + step, "{current_plan_id}/step-" + step}) {
    if (lower == placeholder) return std::string(current_plan_id);
  }
  if (*id == fmt::format("{}/step-{}", current_plan_id, current_step_index)) return std::string(current_plan_id);
  return id;
}

std::vector<StepRoleNormalization> normalize_step_roles_for_form_plan(std::vector<RawPlanStepInput>& steps,
                                                                      const std::set<std::string>& assignable,
                                                                      const std::optional<std::string>& executor_role) {
  std::optional<std::string> default_role;
  StepRoleSource default_source = StepRoleSource::FallbackResearcher;
  if (executor_role) {
    std::string trimmed(utf8::trim(*executor_role));
    if (!trimmed.empty() && assignable.contains(trimmed)) {
      default_role = trimmed;
      default_source = StepRoleSource::InheritedFromExecutor;
    }
  }
  if (!default_role && assignable.contains("researcher")) default_role = "researcher";
  std::vector<StepRoleNormalization> out;
  for (std::size_t p = 0; p < steps.size(); ++p) {
    RawPlanStepInput& step = steps[p];
    StepRoleNormalization record{static_cast<std::uint32_t>(p), step.role, std::nullopt, StepRoleSource::Explicit};
    if (!(step.role && assignable.contains(*step.role))) {
      step.role = default_role;
      record.source = default_source;
    }
    record.finalRole = step.role;
    out.push_back(std::move(record));
  }
  return out;
}

std::string build_form_plan_signature(std::string_view request_id, std::uint32_t step_index,
                                      const std::optional<std::string>& parent_plan_id,
                                      const std::vector<RawPlanStepInput>& steps,
                                      std::optional<PlanRootOutputStrategy> strategy,
                                      std::optional<std::uint32_t> root_output_step_index) {
  SortedJson goals = SortedJson::array();
  for (const RawPlanStepInput& step : steps) goals.push_back(step.goal);
  SortedJson object = SortedJson::object();
  object["count"] = steps.size();
  object["goals"] = std::move(goals);
  object["parent_plan_id"] = parent_plan_id.value_or("");
  object["request_id"] = std::string(request_id);
  object["root_output_step_index"] =
      root_output_step_index ? SortedJson(*root_output_step_index) : SortedJson(nullptr);
  object["root_output_strategy"] = strategy ? std::string(root_output_strategy_name(*strategy)) : std::string();
  object["step_index"] = step_index;
  std::string bytes = dump_compact(object);
  bytes.push_back('\xFF');
  return fmt::format("form_plan:{}:{}", request_id, hash::siphash_64(std::string_view(bytes)));
}

std::pair<bool, bool> organize_plan_step_flags(const std::optional<std::string>& output_type, std::uint32_t step_index,
                                               std::uint32_t total_steps, std::string_view goal) {
  const bool organize_plan = output_type && *output_type == "organize_or_summary";
  const bool plan_step = step_index == 1 && (organize_plan || contains(goal, "整理方案") ||
                                             contains(goal, "要新建的文件夹") || contains(goal, "要移动"));
  const std::uint32_t next = step_index == 0xFFFFFFFFu ? step_index : step_index + 1;
  const bool execute_step = total_steps != 0 && total_steps == next && (organize_plan || contains(goal, "执行整理"));
  return {plan_step, execute_step};
}

Result<fs::path> create_plan(const doc_store::AppHandle& app, CreatePlanInput input) {
  KYV_TRY(fs::path root, plan_paths::agent_plans_root(app));
  KYV_TRY(fs::path dir, plan_store::plan_dir_for(root, input.plan_id, plan_store::PlanAccess::Save));
  auto guard = plan_store::lock_plan_dir(dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("创建计划目录失败: {}", ec.message()));
  // One id, one plan: a second creation would take over the first plan's
  // step folders and outputs.
  if (fs::exists(dir / plan_store::kPlanFileName, ec) || fs::is_symlink(dir / plan_store::kPlanFileName, ec))
    return fail(fmt::format("计划已存在: {}", input.plan_id));

  const auto parent = plan_ids::plan_id_parent_and_step(input.plan_id);
  std::vector<RawPlanStepInput> raw;
  raw.reserve(input.steps.size());
  for (const AgentPlanStepMeta& step : input.steps) raw.push_back(raw_step_of(step));
  std::vector<AgentPlanStepMeta> steps = normalize_plan_steps_for_storage(std::move(raw));

  const std::size_t n = steps.size();
  std::optional<PlanRootOutputStrategy> strategy = input.root_output_strategy;
  std::optional<std::uint32_t> index = input.root_output_step_index;
  auto check_index = [&]() -> Result<void> {
    if (index && (n == 0 || *index > n - 1))
      return fail(fmt::format("rootOutputStepIndex={} 超出步骤范围（当前 0..={}）", *index, n == 0 ? 0 : n - 1));
    return ok();
  };
  if (!strategy) {
    if (n > 0 && (text_implies_final_summary_output(input.original_question) ||
                  text_implies_final_summary_output(utf8::trim(steps.back().goal)))) {
      strategy = PlanRootOutputStrategy::UseLastCompletedStep;
      index.reset();
    } else {
      KYV_TRY_VOID(check_index());
    }
  } else if (*strategy == PlanRootOutputStrategy::UseSpecificStep && !index) {
    return fail(std::string("rootOutputStrategy=use_specific_step 时必须提供 rootOutputStepIndex"));
  } else {
    KYV_TRY_VOID(check_index());
  }

  const std::string now = agent::time::now_iso();
  AgentPlanMeta plan;
  plan.planId = input.plan_id;
  plan.title = std::move(input.title);
  plan.originalQuestion = std::move(input.original_question);
  plan.createdAt = now;
  plan.updatedAt = now;
  plan.schemaVersion = "2";
  plan.runtimeVersion = "1";
  plan.status = std::move(input.status);
  plan.steps = std::move(steps);
  plan.outputType = std::move(input.output_type);
  plan.rootOutputStrategy = strategy;
  plan.rootOutputStepIndex = index;
  if (parent) {
    plan.parentPlanId = parent->first;
    plan.parentStepIndex = parent->second;
  } else {
    plan.postPlanReview = PostPlanReviewConfig{true, "pending", std::nullopt};
  }
  plan.kbArticleOutputRelDir = normalize_kb_article_rel_dir(input.kb_article_output_rel_dir);
  plan.completionGate = PlanCompletionGate{};
  plan.executionMode = PlanExecutionMode::Interactive;
  KYV_TRY_VOID(plan_store::write_plan_file(dir, plan));

  KYV_TRY(AgentPlanMeta stored, plan_store::plan_store_load_plan_under(root, input.plan_id));
  synthesize_missing_sequential_read_step_ids(stored.steps);
  if (!stored.completionGate) stored.completionGate = PlanCompletionGate{};
  add_role_requirements(app, stored);
  KYV_TRY_VOID(plan_store::plan_store_save_plan(app, input.plan_id, stored));
  return dir;
}

}  // namespace kyv::agent
