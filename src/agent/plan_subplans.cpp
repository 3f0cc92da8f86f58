#include "agent/plan_subplans.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "agent/plan_ids.h"
#include "agent/plan_paths.h"
#include "agent/plan_store.h"
#include "agent/step_tool_rules.h"
#include "core/files.h"
#include "core/json_parse.h"
#include "core/utf8.h"
#include "prompt/hooks.h"

namespace kyv::agent {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> usable_text(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view trimmed = utf8::trim(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Replaces each plain occurrence of `pattern` that is not already part of an
// occurrence of `canonical`.
std::string rewrite_outside_canonical(const std::string& text, const std::string& pattern,
                                      const std::string& canonical) {
  const std::size_t inner = canonical.find(pattern);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size())) {
    const bool inside = inner != std::string::npos && at >= inner &&
                        text.compare(at - inner, canonical.size(), canonical) == 0;
    if (inside) continue;
    out.append(text, from, at - from);
    out += canonical;
    from = at + pattern.size();
  }
  out.append(text, from, std::string::npos);
  return out;
}

const AgentPlanStepMeta* step_with_index(const AgentPlanMeta& plan, std::uint32_t index) {
  for (const AgentPlanStepMeta& step : plan.steps)
    if (step.stepIndex == index) return &step;
  return nullptr;
}

}  // namespace

std::optional<std::string> find_parent_plan_id_recursive(const Json& value) {
  if (value.is_array()) {
    for (const Json& element : value)
      if (auto found = find_parent_plan_id_recursive(element)) return found;
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  auto direct = value.find("parent_plan_id");
  if (direct == value.end()) direct = value.find("parentPlanId");
  if (direct != value.end())
    if (auto found = usable_text(*direct)) return found;
  std::map<std::string, const Json*> by_key;
  for (auto it = value.begin(); it != value.end(); ++it)
    if (!is_json_mark_key(it.key())) by_key.emplace(it.key(), &it.value());
  for (const auto& [key, member] : by_key)
    if (auto found = find_parent_plan_id_recursive(*member)) return found;
  return std::nullopt;
}

std::string build_subplan_original_question(const AgentPlanMeta& parent, const AgentPlanStepMeta& parent_step) {
  std::vector<std::string> parts;
  if (std::string_view goal = utf8::trim(parent_step.goal); !goal.empty()) parts.emplace_back(goal);
  if (std::string_view question = utf8::trim(parent.originalQuestion); !question.empty())
    parts.push_back(fmt::format("父计划原始任务：{}", question));
  bool no_network = text_implies_no_network_or_retrieval(parent_step.goal) ||
                    text_implies_no_network_or_retrieval(parent.originalQuestion);
  for (const AgentPlanStepMeta& step : parent.steps) no_network = no_network || text_implies_no_network_or_retrieval(step.goal);
  if (no_network) parts.emplace_back(kSubPlanNoNetworkText);
  if (parent_step.readStepIds && !parent_step.readStepIds->empty()) {
    std::string labels;
    for (std::uint32_t id : *parent_step.readStepIds) {
      if (!labels.empty()) labels += "、";
      const AgentPlanStepMeta* step = step_with_index(parent, id);
      const std::string_view goal = step ? utf8::trim(step->goal) : std::string_view();
      labels += goal.empty() ? fmt::format("父计划步骤 {}", id)
                             : fmt::format("父计划步骤 {}（{}）", id, utf8::prefix_chars(goal, 40));
    }
    parts.push_back(fmt::format(
        "【父计划依赖】当前子计划必须围绕 {} 的已产出内容展开。读取这些内容时，必须使用 Po(planId=\"{}\", stepIndex=N)"
        "（读父计划步骤输出）。若子计划步骤文案里出现“步骤 N / step N”，且 N 属于这些依赖，默认指父计划步骤，而不是本子计划步骤。",
        labels, parent.planId));
  }
  if (parts.empty()) return "（未提供）";
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n\n" : "") + parts[i];
  return out;
}

std::vector<AgentPlanStepMeta> rewrite_subplan_steps_for_parent_context(std::vector<AgentPlanStepMeta> steps,
                                                                        const AgentPlanStepMeta& parent_step) {
  if (steps.empty() || !parent_step.readStepIds || parent_step.readStepIds->empty()) return steps;
  std::string& goal = steps.front().goal;
  if (goal.find("父计划步骤") != std::string::npos) return steps;
  std::string rewritten = goal;
  for (std::uint32_t n : *parent_step.readStepIds) {
    const std::string canonical_zh = fmt::format("父计划步骤{}", n);
    const std::string canonical_en = fmt::format("parent step {}", n);
    rewritten = rewrite_outside_canonical(rewritten, fmt::format("父步{}", n), canonical_zh);
    rewritten = rewrite_outside_canonical(rewritten, fmt::format("步骤{}", n), canonical_zh);
    rewritten = rewrite_outside_canonical(rewritten, fmt::format("step-{}", n), canonical_en);
    rewritten = rewrite_outside_canonical(rewritten, fmt::format("step {}", n), canonical_en);
    rewritten = rewrite_outside_canonical(rewritten, fmt::format("Step {}", n), canonical_en);
  }
  if (rewritten == goal && parent_step.readStepIds->size() == 1)
    rewritten = fmt::format("基于父计划步骤 {} 的现有输出，{}", parent_step.readStepIds->front(), utf8::trim(goal));
  goal = std::move(rewritten);
  return steps;
}

std::optional<std::string> build_multi_aspect_subplan_guidance(std::string_view text) {
  text = utf8::trim(text);
  if (text.empty()) return std::nullopt;
  for (std::string_view phrase : {"每个方面都形成一个子计划", "每个方面形成一个子计划", "每个方面都做成子计划", "按方面形成子计划",
                                  "按方面拆成子计划", "每个部分都形成一个子计划"})
    if (text.find(phrase) != std::string_view::npos) return std::string(kMultiAspectSubPlanGuidance);
  return std::nullopt;
}

Result<std::vector<AgentPlanMeta>> list_sub_plans_for_parent_step(const doc_store::AppHandle& app,
                                                                  std::string_view parent_plan_id,
                                                                  std::uint32_t step_index) {
  KYV_TRY(fs::path dir, plan_paths::plan_dir(app, parent_plan_id));
  const fs::path file = dir / ("step-" + std::to_string(step_index)) / plan_store::kPlanFileName;
  std::error_code ec;
  if (!fs::exists(file, ec)) return std::vector<AgentPlanMeta>{};
  auto text = files::read_file(file);
  if (!text) return fail(fmt::format("读取子计划 plan.json 失败: {}", text.error()));
  auto plan = parse_plan_json(*text);
  if (!plan) return fail(fmt::format("解析子计划 plan.json 失败: {}", plan.error()));
  return std::vector<AgentPlanMeta>{std::move(*plan)};
}

Result<std::vector<SubPlanEntry>> agent_plan_list_sub_plans(const doc_store::AppHandle& app,
                                                            std::string_view parent_plan_id) {
  KYV_TRY(AgentPlanMeta parent, plan_store::plan_store_load_plan(app, parent_plan_id));
  std::vector<SubPlanEntry> entries;
  for (const AgentPlanStepMeta& step : parent.steps) {
    auto found = list_sub_plans_for_parent_step(app, parent_plan_id, step.stepIndex);
    if (!found || found->empty()) continue;
    entries.push_back({fmt::format("{}/step-{}", parent_plan_id, step.stepIndex), step.stepIndex});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const SubPlanEntry& a, const SubPlanEntry& b) {
    return a.parentStepIndex != b.parentStepIndex ? a.parentStepIndex < b.parentStepIndex : a.planId < b.planId;
  });
  return entries;
}

Json sub_plan_entries_to_json(const std::vector<SubPlanEntry>& entries) {
  Json out = Json::array();
  for (const SubPlanEntry& e : entries) out.push_back(Json{{"planId", e.planId}, {"parentStepIndex", e.parentStepIndex}});
  return out;
}

std::optional<prompt::RoleOrchestrationContract> role_child_plan_requirement(const doc_store::AppHandle& app,
                                                                             const std::optional<std::string>& role) {
  if (!role) return std::nullopt;
  auto def = prompt::get_role_def(app, utf8::trim(*role));
  if (!def || !def->orchestration_contract ||
      def->orchestration_contract->execution_mode != prompt::RoleExecutionMode::ChildPlan)
    return std::nullopt;
  return def->orchestration_contract;
}

Result<void> enforce_required_role_child_plan(const doc_store::AppHandle& app, std::string_view plan_id,
                                              std::uint32_t step_index, const std::optional<std::string>& role) {
  if (plan_ids::plan_id_parent_and_step(plan_id)) return ok();
  if (!role_child_plan_requirement(app, role)) return ok();
  const std::string role_text(utf8::trim(*role));
  auto child = plan_store::plan_store_load_plan(app, fmt::format("{}/step-{}", plan_id, step_index));
  if (!child) return fail(fmt::format("角色 {} 的执行契约要求创建子计划，但步骤 {} 未创建子计划", role_text, step_index));
  if (child->status != "done") return fail(fmt::format("角色 {} 的子计划尚未完成（status={}）", role_text, child->status));
  std::vector<PlanArtifactRef> carried = child->completionGate ? child->completionGate->artifacts
                                                               : std::vector<PlanArtifactRef>{};
  if (carried.empty()) return ok();
  for (PlanArtifactRef& artifact : carried) artifact.stepIndex = step_index;

  auto saved = plan_store::plan_store_update(app, plan_id, [&](AgentPlanMeta& parent) -> Result<void> {
    if (!parent.completionGate) parent.completionGate = PlanCompletionGate{};
    auto& artifacts = parent.completionGate->artifacts;
    for (const PlanArtifactRef& artifact : carried)
      if (std::find(artifacts.begin(), artifacts.end(), artifact) == artifacts.end()) artifacts.push_back(artifact);
    return ok();
  });
  if (!saved) return fail(saved.error());

  // The step's meta file lists the carried artefacts; best effort.
  auto dir = plan_paths::step_dir(app, plan_id, step_index);
  if (!dir) return ok();
  auto text = files::read_file(*dir / "meta.json");
  if (!text) return ok();
  auto meta = parse_json_sorted(*text);
  if (!meta || !(meta->is_object() || meta->is_null())) return ok();
  SortedJson document = meta->is_null() ? SortedJson::object() : std::move(*meta);
  document["artifacts"] = artifacts_to_sorted_json(carried);
  (void)files::write_file_atomic(*dir / "meta.json", document.dump(2, ' ', false, SortedJson::error_handler_t::replace));
  return ok();
}

}  // namespace kyv::agent
