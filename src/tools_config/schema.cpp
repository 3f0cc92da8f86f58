#include "tools_config/schema.h"

#include <string>
#include <utility>

namespace kyv::tools_config::schema {
namespace {

SortedJson typed(const char* type) { return {{"type", type}}; }

SortedJson described(const char* type, std::string_view description) {
  return {{"type", type}, {"description", std::string(description)}};
}

SortedJson string_array() { return {{"type", "array"}, {"items", typed("string")}}; }

SortedJson object_schema(SortedJson properties, SortedJson required) {
  return {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}};
}

// `parentPlanId`, `rootOutputStrategy` and `rootOutputStepIndex`, shared by
// both forms of `Pf`.
void add_plan_form_options(SortedJson& properties) {
  properties["parentPlanId"] = typed("string");
  SortedJson strategy = typed("string");
  strategy["enum"] =
      SortedJson::array({"aggregate_steps", "use_last_completed_step", "use_specific_step"});
  properties["rootOutputStrategy"] = std::move(strategy);
  properties["rootOutputStepIndex"] = typed("integer");
}

void add_step_selector(SortedJson& properties) {
  properties["planId"] = described("string", "Target plan id.");
  properties["stepIndex"] = described("integer", "Step index, 0-based; prefer this field.");
  properties["i"] = described("integer", "Alias for stepIndex.");
  properties["step"] = described("integer", "Alias for stepIndex.");
}

}  // namespace

SortedJson plan_form_parameters_dsl() {
  SortedJson properties = SortedJson::object();
  properties["steps"] = described(
      "string",
      "Multi-step plan DSL: one block per step separated by --- step N; each block has "
      "kind/role/tools/readStepIds/goal lines. See plan-form protocol.");
  add_plan_form_options(properties);
  return object_schema(std::move(properties), SortedJson::array({"steps"}));
}

SortedJson plan_form_parameters_array(std::span<const SortedJson> role_ids) {
  SortedJson step_properties = SortedJson::object();
  step_properties["stepIndex"] = typed("integer");
  SortedJson kind = typed("string");
  kind["enum"] = SortedJson::array({"ai", "client"});
  step_properties["kind"] = std::move(kind);
  step_properties["goal"] = typed("string");
  SortedJson role = typed("string");
  role["enum"] = SortedJson::array();
  for (const SortedJson& id : role_ids) role["enum"].push_back(id);
  step_properties["role"] = std::move(role);
  SortedJson read_step_ids = typed("array");
  read_step_ids["items"] = typed("integer");
  step_properties["readStepIds"] = std::move(read_step_ids);
  step_properties["tools"] = string_array();

  // A step requires nothing of its own: no "required" key at all.
  SortedJson step = {{"type", "object"}, {"properties", std::move(step_properties)}};

  SortedJson properties = SortedJson::object();
  properties["steps"] = {{"type", "array"}, {"items", std::move(step)}};
  add_plan_form_options(properties);
  return object_schema(std::move(properties), SortedJson::array({"steps"}));
}

SortedJson plan_read_plan_parameters() {
  SortedJson properties = SortedJson::object();
  properties["planId"] = described("string", "Target plan id.");
  SortedJson schema = object_schema(std::move(properties), SortedJson::array());
  schema["description"] =
      "Plan-level read params. In RAG/main chat planId is required; call Pl first if unknown. "
      "In plan-step execution, omitted planId defaults to the current plan.";
  return schema;
}

SortedJson plan_read_step_parameters() {
  SortedJson properties = SortedJson::object();
  add_step_selector(properties);
  SortedJson schema = object_schema(std::move(properties), SortedJson::array({"stepIndex"}));
  schema["description"] =
      "Step-scoped plan read params. In RAG/main chat planId is required; call Pl first if "
      "unknown. stepIndex is 0-based. Current-run predecessor preview, when available, is a "
      "separate plan-context capability.";
  return schema;
}

SortedJson plan_read_section_parameters() {
  SortedJson properties = SortedJson::object();
  add_step_selector(properties);
  properties["heading"] = described("string", "Target section heading (required).");
  properties["sectionIndex"] =
      described("integer", "Which occurrence when multiple headings match (0-based).");
  properties["sectionPath"] = described("string", "Reserved section path.");
  SortedJson schema =
      object_schema(std::move(properties), SortedJson::array({"stepIndex", "heading"}));
  schema["description"] =
      "Read one section (Ps) from a step's markdown. In RAG/main chat planId is required; call "
      "Pl first if unknown.";
  return schema;
}

SortedJson scheduler_job_id_parameters(std::string_view id_description) {
  SortedJson properties = SortedJson::object();
  properties["id"] = described("string", id_description);
  return object_schema(std::move(properties), SortedJson::array({"id"}));
}

SortedJson scheduler_job_mutation_parameters() {
  SortedJson properties = SortedJson::object();
  properties["id"] = typed("string");
  properties["title"] = typed("string");
  SortedJson kind = typed("string");
  kind["enum"] = SortedJson::array({"agent_goal"});
  properties["kind"] = std::move(kind);
  properties["payload"] = typed("object");
  properties["trigger"] = described(
      "object", "TriggerSpec object; field templates in scheduler protocol when Sc is active.");
  properties["enabled"] = typed("boolean");
  return object_schema(std::move(properties), SortedJson::array({"kind", "trigger"}));
}

}  // namespace kyv::tools_config::schema
