#include "agent/plan_records.h"

namespace kyv::agent {

namespace plan_records_detail {

std::string at(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

std::string member_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

}  // namespace plan_records_detail

namespace {

// The core parser skips a leading byte-order mark; a plan file must not have one.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<Json> parse_plan_text(std::string_view text) {
  if (text.starts_with(kByteOrderMark)) return fail(std::string("byte-order mark at line 1, column 1"));
  return parse_json(text);
}

}  // namespace

Result<AgentPlanMeta> parse_plan_json(std::string_view text) {
  KYV_TRY(Json value, parse_plan_text(text));
  return read_plan_value<AgentPlanMeta>(value);
}

Result<std::vector<AgentPlanStepMeta>> read_plan_steps_value(const Json& value) {
  return read_plan_value<std::vector<AgentPlanStepMeta>>(value);
}

Result<std::optional<PlanRootOutputStrategy>> read_root_output_strategy_value(const Json& value) {
  return read_plan_value<std::optional<PlanRootOutputStrategy>>(value);
}

Result<std::optional<std::string>> read_root_output_strategy_text(std::string_view text) {
  KYV_TRY(Json value, parse_plan_text(text));
  if (!value.is_object()) return fail(decode::invalid_type(value, "struct RootOutputStrategyView"));
  if (const Json* duplicates = duplicate_keys_of(value);
      decode::detail::marked_duplicate(duplicates, "rootOutputStrategy"))
    return fail(decode::duplicate_field("rootOutputStrategy"));
  auto it = value.find("rootOutputStrategy");
  if (it == value.end()) return std::optional<std::string>();
  auto read = read_plan_value<std::optional<std::string>>(*it);
  if (!read) return fail("rootOutputStrategy: " + read.error());
  return read;
}

Json plan_to_json(const AgentPlanMeta& plan) { return decode::to_json(plan); }

std::string plan_to_pretty_json(const AgentPlanMeta& plan) {
  return plan_to_json(plan).dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string plan_to_compact_json(const AgentPlanMeta& plan) { return dump_compact(plan_to_json(plan)); }

std::string plans_to_compact_json(const std::vector<AgentPlanMeta>& plans) {
  return dump_compact(decode::to_json(plans));
}

SortedJson artifacts_to_sorted_json(const std::vector<PlanArtifactRef>& artifacts) {
  return SortedJson(decode::to_json(artifacts));
}

SortedJson external_tasks_to_sorted_json(const std::vector<PlanExternalTaskRef>& tasks) {
  return SortedJson(decode::to_json(tasks));
}

std::string_view root_output_strategy_name(PlanRootOutputStrategy strategy) {
  return decode::variant_name(strategy);
}

}  // namespace kyv::agent
