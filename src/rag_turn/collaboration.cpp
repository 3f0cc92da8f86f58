#include "rag_turn/collaboration.h"

#include "agent/runtime_events.h"
#include "ai_client/chat.h"
#include "ai_client/request.h"
#include "core/json_parse.h"
#include "core/log.h"
#include "rag_turn/turn_driver.h"
#include "role_config/system_text.h"
#include "tool_args/plan_steps.h"
#include "tools_config/catalogue.h"
#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <set>

#include "core/utf8.h"
#include "rag_turn/turn_hooks.h"

namespace kyv::vector_store {

RagCollaborationAdmission admit_rag_collaboration_roles(const doc_store::AppHandle& app,
                                                        const std::optional<RagCollaborationIntent>& intent) {
  RagCollaborationAdmission admission;
  if (!intent) return admission;
  const auto supports = turn_hooks::slots().role_supports_explicit_collaboration;
  std::set<std::string, std::less<>> seen;
  for (const auto& mentioned : intent->mentioned_role_ids) {
    const std::string_view id = utf8::trim(mentioned);
    if (id.empty() || seen.contains(id)) continue;
    seen.emplace(id);
    if (admission.requested_role_ids.size() >= kMaxRequestedCollaborationRoles) {
      admission.rejected_role_ids.emplace_back(id);
      continue;
    }
    admission.requested_role_ids.emplace_back(id);
    if (id == "assistant") continue;
    if (supports && supports(app, id)) {
      admission.admitted_role_ids.emplace_back(id);
    } else {
      admission.rejected_role_ids.emplace_back(id);
    }
  }
  admission.unknown_mention_count = intent->unknown_mention_tokens.size();
  return admission;
}

size_t non_assistant_requested_count(const RagCollaborationAdmission& admission) {
  return static_cast<size_t>(std::count_if(admission.requested_role_ids.begin(), admission.requested_role_ids.end(),
                                           [](const std::string& id) { return id != "assistant"; }));
}

bool collaboration_is_active(const RagCollaborationAdmission& admission) {
  return non_assistant_requested_count(admission) >= 2;
}

bool collaboration_is_started(const RagCollaborationAdmission& admission) {
  return collaboration_is_active(admission) || !admission.rejected_role_ids.empty() ||
         admission.unknown_mention_count != 0;
}

}  // namespace kyv::vector_store

// ---- coordination and collaboration plans --------------------------------------
namespace kyv::vector_store {
namespace {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

bool reason_blocked(const std::optional<std::string>& reason) {
  return reason && (reason->starts_with("forced_plan_incomplete_admission") ||
                    reason->starts_with("forced_plan_role_not_assignable"));
}

bool is_client_step(const SortedJson& step) {
  if (!step.is_object()) return false;
  auto kind = step.find("kind");
  if (kind == step.end()) kind = step.find("k");
  return kind != step.end() && kind->is_string() && kind->get<std::string>() == "client";
}

}  // namespace

bool collaboration_requires_forced_plan(const RagCollaborationAdmission& admission) {
  return non_assistant_requested_count(admission) > 1;
}

bool admission_is_complete(const RagCollaborationAdmission& admission) {
  return !admission.admitted_role_ids.empty() && admission.rejected_role_ids.empty();
}

bool collaboration_roles_are_plan_assignable(const doc_store::AppHandle& app,
                                             const RagCollaborationAdmission& admission) {
  if (admission.admitted_role_ids.empty()) return true;
  auto lookup = turn_hooks::slots().plan_step_assignable_role_ids;
  const std::vector<std::string> assignable = lookup ? lookup(app) : std::vector<std::string>{};
  for (const auto& id : admission.admitted_role_ids)
    if (std::find(assignable.begin(), assignable.end(), id) == assignable.end()) return false;
  return true;
}

RagCollaborationCoordination fallback_collaboration_coordination(std::string_view question,
                                                                 const std::vector<std::string>& admitted) {
  RagCollaborationCoordination c{"collaboration", "coordinator_fallback", {}};
  for (const auto& id : admitted) {
    c.tasks.push_back({id, fmt::format("总目标：{}\n你的分工：仅从角色 {} 的职责范围给出可独立验收的贡献；不要代替其它角色汇总。",
                                       question, id)});
  }
  return c;
}

RagCollaborationCoordination parse_collaboration_coordination(std::string_view reply, std::string_view question,
                                                              const std::vector<std::string>& admitted) {
  const size_t open = reply.find('{');
  const size_t close = reply.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return fallback_collaboration_coordination(question, admitted);
  }
  auto parsed = parse_json(reply.substr(open, close - open + 1));
  if (!parsed || !parsed->is_object()) return fallback_collaboration_coordination(question, admitted);
  const Json& object = *parsed;
  auto mode = object.find("mode");
  if (mode == object.end() || !mode->is_string()) return fallback_collaboration_coordination(question, admitted);
  RagCollaborationCoordination c;
  c.mode = mode->get<std::string>() == "plan" ? "plan" : "collaboration";
  if (auto reason = object.find("reason"); reason != object.end()) {
    if (!reason->is_string()) return fallback_collaboration_coordination(question, admitted);
    c.reason = reason->get<std::string>();
  }
  std::map<std::string, std::string, std::less<>> goals;
  if (auto tasks = object.find("tasks"); tasks != object.end()) {
    if (!tasks->is_array()) return fallback_collaboration_coordination(question, admitted);
    for (const auto& task : *tasks) {
      if (!task.is_object() || !task.contains("roleId") || !task.contains("goal") || !task["roleId"].is_string() ||
          !task["goal"].is_string()) {
        return fallback_collaboration_coordination(question, admitted);
      }
      const std::string_view role = utf8::trim(task["roleId"].get_ref<const std::string&>());
      const std::string_view goal = utf8::trim(task["goal"].get_ref<const std::string&>());
      if (goal.empty() || std::find(admitted.begin(), admitted.end(), role) == admitted.end()) continue;
      goals[std::string(role)] = std::string(goal);
    }
  }
  for (const auto& id : admitted) {
    auto it = goals.find(id);
    c.tasks.push_back({id, it != goals.end() ? it->second
                                             : fmt::format("总目标：{}\n你的分工：仅完成角色 {} 职责内的独立贡献。",
                                                           question, id)});
  }
  return c;
}

RagCollaborationCoordination resolve_collaboration_coordination(const doc_store::AppHandle& app,
                                                                std::string_view question,
                                                                const RagCollaborationAdmission& admission,
                                                                RagCollaborationCoordination c) {
  if (c.mode == "cancelled") return c;
  if (c.tasks.empty()) c.tasks = fallback_collaboration_coordination(question, admission.admitted_role_ids).tasks;
  const bool complete = admission_is_complete(admission);
  if (complete && collaboration_roles_are_plan_assignable(app, admission)) {
    c.mode = "plan";
    const std::string r(utf8::trim(c.reason));
    if (r.empty() || r == "collaboration" || r == "coordinator_fallback" || r == "multi_mention_requires_plan") {
      c.reason = "multi_mention_requires_plan";
    } else {
      c.reason = fmt::format("multi_mention_requires_plan: {}", r);
    }
  } else {
    c.mode = "plan_blocked";
    c.reason = complete ? "forced_plan_role_not_assignable" : "forced_plan_incomplete_admission";
  }
  return c;
}

Result<void> run_collaboration_coordination(TurnState& turn) {
  const auto& app = turn.app();
  const auto& admission = turn.admission;
  const std::string& question = turn.request.question;
  const bool forced = collaboration_requires_forced_plan(admission);
  const auto lines = role_config::format_collaboration_role_lines(app, admission.admitted_role_ids);
  Json messages = Json::array({ai_client::system_message(kCoordinatorPrompt),
                               ai_client::user_message(fmt::format("用户目标：{}\n\n可用角色：\n{}", question,
                                                                   join(lines, "\n")))});
  RagCollaborationCoordination c;
  auto reply = ai_client::chat_cancellable(app, std::move(messages), turn.request_id());
  if (reply) {
    c = parse_collaboration_coordination(*reply, question, admission.admitted_role_ids);
  } else if (reply.error() == kTurnCancelledText && turn_cancel_pending(app, turn.request_id())) {
    c = {"cancelled", "cancelled", {}};
  } else {
    log::raw(fmt::format("[rag_collaboration] coordinator fallback: {}", reply.error()));
    c = fallback_collaboration_coordination(question, admission.admitted_role_ids);
  }
  if (c.mode == "cancelled") {
    KYV_TRY_VOID(rag_throw_if_user_cancelled(app, turn.request_id(), turn.trace_session(),
                                             turn.request.emit_ui_events, turn.trace));
  }
  c = resolve_collaboration_coordination(app, question, admission, std::move(c));
  agent::runtime_events::append_rag_coordination_decided(app, turn.request_id(), turn.trace_session(), c.mode,
                                                         c.reason, forced, c.tasks.size());
  const bool plan = c.mode == "plan" || c.mode == "plan_blocked";
  if (plan) {
    turn.plan_reason = c.reason;
    turn.plan_tasks = c.tasks;
  }
  if (auto seal = turn_hooks::slots().seal_rag_initial_delegations) seal(turn.request_id(), plan ? 0 : 2);
  return ok();
}

void adjust_tools_for_collaboration(const TurnState& turn, tools_config::ToolDefinitions& tools) {
  auto remove_pf = [&] { std::erase_if(tools, [](const auto& t) { return t.function.name == "Pf"; }); };
  if (turn.collaboration_active) {
    if (admission_is_complete(turn.admission) && collaboration_roles_are_plan_assignable(turn.app(), turn.admission) &&
        !reason_blocked(turn.plan_reason)) {
      auto it = std::find_if(tools.begin(), tools.end(), [](const auto& t) { return t.function.name == "Pf"; });
      if (it != tools.end()) {
        *it = tools_config::make_pf_tool_with_steps_format(turn.admission.admitted_role_ids,
                                                           tools_config::PfStepsFormat::JsonArray);
      }
    } else {
      remove_pf();
    }
  } else if (!turn.admission.rejected_role_ids.empty()) {
    remove_pf();
  }
}

std::variant<Json, std::string> enforce_collaboration_pf_step_roles(std::string_view tool_name, const Json& arguments,
                                                                    const std::vector<std::string>& admitted) {
  if (tool_name != "Pf") return arguments;
  if (admitted.empty()) return std::string("协作 Plan 没有已准入的 @角色");
  auto steps = agent::tools::plan::pf_steps_from_arguments(SortedJson(arguments));
  if (!steps) return steps.error();
  if (steps->empty()) return std::string("协作 Plan 至少需要一个步骤");
  const size_t k = admitted.size();
  const size_t ai = static_cast<size_t>(std::count_if(steps->begin(), steps->end(),
                                                      [](const SortedJson& s) { return !is_client_step(s); }));
  if (ai < k) return fmt::format("协作 Plan 需要至少 {} 个 AI 步骤，以覆盖用户 @ 的全部角色；当前只有 {} 个", k, ai);
  Json rewritten = Json::array();
  size_t j = 0;
  std::optional<size_t> previous_ai;
  for (size_t i = 0; i < steps->size(); ++i) {
    const SortedJson& step = (*steps)[i];
    if (!step.is_object()) return fmt::format("协作 Plan 第 {} 步不是对象", i + 1);
    Json out(step);
    if (!is_client_step(step)) {
      out.erase("r");
      out["role"] = admitted[j % k];
      if (!out.contains("readStepIds") && !out.contains("read_step_ids") && !out.contains("ri") && previous_ai) {
        out["readStepIds"] = Json::array({*previous_ai});
      }
      previous_ai = i;
      ++j;
    }
    rewritten.push_back(std::move(out));
  }
  if (!arguments.is_object()) return std::string("Pf 参数必须是对象");
  Json result = arguments;
  result["steps"] = std::move(rewritten);
  return result;
}

std::string format_rag_collaboration_orchestration_block(std::string_view request_id,
                                                         const RagCollaborationAdmission& admission,
                                                         const std::optional<std::string>& plan_reason,
                                                         const std::vector<RagCollaborationTaskBrief>& tasks) {
  std::string status;
  if (reason_blocked(plan_reason)) {
    status = "本轮禁止即时 collaboration worker；在角色准入或计划配置修复前，不得创建部分 Plan，也不得声称工作已完成。";
  } else if (!plan_reason) {
    status = "后端已经按准入顺序执行工作角色，真实结果如下；不得重复委派相同角色与目标，也不得声称未出现在结果中的角色已完成。"
             "请依据这些结果统一验收和综合回答；若结果存在失败或缺口，应明确说明。";
  } else {
    status = "后端尚未执行任何即时 worker；必须先通过 `Pf` 形成计划，再由 Plan Runtime 托管步骤。"
             "禁止声称 worker 已完成，也不得用 `D` 把任务交给未被用户 @ 的角色。";
  }
  std::string instruction;
  if (!admission.rejected_role_ids.empty()) {
    instruction = "本轮存在未准入角色，禁止创建只覆盖部分 @角色的 Plan；请明确列出不可用角色并请用户调整配置或重新选择。"
                  "禁止先用即时协作执行部分角色。";
  } else if (!plan_reason) {
    instruction = "若任务明显需要三个以上依赖步骤、跨请求恢复、多个文件产物或人工等待，应使用现有 `Pf` 升级为计划，"
                  "创建计划后停止当前协作，不得在同一请求重复执行计划步骤。";
  } else if (plan_reason->starts_with("forced_plan_role_not_assignable")) {
    instruction = "本轮已强制要求 Plan，但存在不可分配到计划步骤的角色；禁止降级为即时 collaboration worker。"
                  "请说明不可用项，并请用户调整「参与计划」配置后重试。";
  } else {
    std::vector<std::string> task_lines;
    for (const auto& t : tasks) task_lines.push_back(fmt::format("- role={}: {}", t.role_id, t.goal));
    instruction = fmt::format(
        "协调阶段已判定必须升级为 Plan，原因：{}。本轮尚未执行任何 worker。你必须调用 `Pf` 形成计划；创建计划后立即停止，"
        "禁止先执行计划步骤，也禁止用 `D` 即时委派未在步骤中声明的角色。Pf 的每个 `kind=ai` 步骤，其 `role` 只能使用本轮用户实际 @ 的角色 [{}]，"
        "优先按该顺序分配；禁止替换为 researcher、writer、assistant、总控或其它未被 @ 的角色。"
        "每步 goal 必须采用下列协调器任务边界，且后序步骤通过 readStepIds 消费前序产物：\n{}",
        *plan_reason, join(admission.admitted_role_ids, ", "), join(task_lines, "\n"));
  }
  return fmt::format(
      "【本轮多智能体协作·强制】\nparentRunId: rag:{}\n用户点名且已准入的工作角色: [{}]\n未准入角色: [{}]\n未识别 @token 数: {}\n{}{}"
      "若没有已准入角色，解释不可用项并继续在当前权限内回答或请求用户调整。\n\n【工作角色结果（最多每项 2000 字）】\n{}",
      request_id, join(admission.admitted_role_ids, ", "), join(admission.rejected_role_ids, ", "),
      admission.unknown_mention_count, status, instruction, "（无）");
}

}  // namespace kyv::vector_store
