// The tool definitions built on demand (`Pf` in both forms, `Px`, `Py`) and
// the tool-definition record they come in.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tools_config/tools_config.h"

namespace kyv::tools_config {
namespace {

std::string text(const SortedJson& v) { return dump_compact(v); }

const ToolEntry& catalogue_pf() {
  static const ToolEntry pf = [] {
    for (auto& e : tools_entries())
      if (e.id == "Pf") return e;
    throw std::runtime_error("no Pf");
  }();
  return pf;
}

TEST(PlanFormTool, DslFormIgnoresRolesAndDiffersFromTheCatalogueOnlyInItsDescription) {
  const std::vector<std::string> roles = {"researcher", "writer"};
  const auto with_roles = make_pf_tool_with_steps_format(roles, PfStepsFormat::Dsl);
  const auto without_roles = make_pf_tool_with_steps_format({}, PfStepsFormat::Dsl);
  EXPECT_EQ(with_roles, without_roles);
  EXPECT_EQ(with_roles.type, "function");
  EXPECT_EQ(with_roles.function.name, "Pf");
  EXPECT_EQ(with_roles.function.description,
            "Form plan. steps=plan DSL string (see plan-form protocol). Optional parentPlanId, "
            "rootOutputStrategy, rootOutputStepIndex.");
  EXPECT_EQ(with_roles.function.parameters, catalogue_pf().parameters);
  EXPECT_TRUE(catalogue_pf().description.starts_with("Create a multi-step plan."));
}

TEST(PlanFormTool, JsonArrayFormCopiesTheRolesIntoTheStepEnum) {
  // (roles given, role enum expected)
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"writer", "researcher", "writer"}, R"(["writer","researcher","writer"])"},
      {{}, "[]"},
  };
  for (const auto& [roles, expected_enum] : cases) {
    const auto tool = make_pf_tool_with_steps_format(roles, PfStepsFormat::JsonArray);
    EXPECT_EQ(tool.function.name, "Pf");
    EXPECT_EQ(tool.function.description,
              "Form plan. steps=JSON array of step objects (never stringified). role/tools per "
              "plan rules. Optional parentPlanId, rootOutputStrategy, rootOutputStepIndex.");
    const SortedJson& step = tool.function.parameters.at("properties").at("steps").at("items");
    EXPECT_EQ(text(step.at("properties").at("role").at("enum")), expected_enum);
  }

  const std::vector<std::string> roles = {"writer"};
  const SortedJson schema =
      make_pf_tool_with_steps_format(roles, PfStepsFormat::JsonArray).function.parameters;
  EXPECT_EQ(text(schema),
            R"({"properties":{"parentPlanId":{"type":"string"},"rootOutputStepIndex":{"type":"integer"},)"
            R"("rootOutputStrategy":{"enum":["aggregate_steps","use_last_completed_step","use_specific_step"],)"
            R"("type":"string"},"steps":{"items":{"properties":{"goal":{"type":"string"},)"
            R"("kind":{"enum":["ai","client"],"type":"string"},"readStepIds":{"items":{"type":"integer"},)"
            R"("type":"array"},"role":{"enum":["writer"],"type":"string"},"stepIndex":{"type":"integer"},)"
            R"("tools":{"items":{"type":"string"},"type":"array"}},"type":"object"},"type":"array"}},)"
            R"("required":["steps"],"type":"object"})");
  // The options beside `steps` are those of the DSL form.
  SortedJson dsl = schema::plan_form_parameters_dsl().at("properties");
  SortedJson array = schema.at("properties");
  dsl.erase("steps");
  array.erase("steps");
  EXPECT_EQ(array, dsl);
}

TEST(PlanTools, PreviewAndApproveTools) {
  const auto px = make_px_tool();
  EXPECT_EQ(px.function.name, "Px");
  EXPECT_EQ(px.function.description,
            "In the current plan-step run: length-limited preview of a finished predecessor step's "
            "output. Only stepIndex (0-based) \u2014 no planId. For full on-disk output of a specific "
            "plan+step, use Po with planId+stepIndex; for a section use Ps.");
  EXPECT_EQ(text(px.function.parameters),
            R"({"description":"No planId. stepIndex refers to a predecessor step in the current )"
            R"(execution context, not arbitrary plan reads (use Po for those).","properties":{)"
            R"("stepIndex":{"description":"Predecessor step index, 0-based; must be a completed step.",)"
            R"("type":"integer"}},"required":["stepIndex"],"type":"object"})");

  const auto py = make_py_tool();
  EXPECT_EQ(py.function.name, "Py");
  EXPECT_EQ(py.function.description,
            "IM-bridge ONLY: after the user agrees to run it, approve and start the "
            "session-registered pending proposed plan. Not Pp (Pp only reads plan.json metadata, "
            "read-only). Omit planId to use the registered pending id.");
  EXPECT_EQ(text(py.function.parameters),
            "{\"description\":\"IM-bridge only. Not Pp \u2014 Pp read-only plan metadata.\","
            "\"properties\":{\"planId\":{\"description\":\"Optional. When set, must match the "
            "session-registered pending proposed plan. Omit to use that single pending id.\","
            "\"type\":\"string\"}},\"required\":[],\"type\":\"object\"}");

  EXPECT_EQ(make_px_tool(), px);
  EXPECT_EQ(make_py_tool(), py);
}

TEST(ToolDefinition, RequestFormCarriesTheValuesUnchanged) {
  SortedJson schema = {{"type", "object"}, {"properties", {{"z", {{"type", "string"}}}, {"a", {{"type", "integer"}}}}}};
  auto tool = ai_client::make_tool("Xy", "", schema);
  EXPECT_FALSE(tool.function.strict.has_value());
  Json request = tool;
  EXPECT_EQ(dump_compact(request),
            R"({"type":"function","function":{"name":"Xy","description":"","parameters":)"
            R"({"properties":{"a":{"type":"integer"},"z":{"type":"string"}},"type":"object"}}})");
  tool.function.strict = true;
  request = tool;
  EXPECT_EQ(request["function"]["strict"], true);
}

}  // namespace
}  // namespace kyv::tools_config
