// Prints every argument schema of the tool catalogue module as one JSON object
// keyed by tool (catalogue ids, plus the tools built on demand), for the
// meta-schema check in check_schemas.py.
#include <iostream>
#include <string>
#include <vector>

#include "tools_config/tools_config.h"

int main() {
  using namespace kyv;
  SortedJson out = SortedJson::object();
  for (const auto& entry : tools_config::tools_entries()) out[entry.id] = entry.parameters;

  const std::vector<std::string> roles = {"researcher", "writer"};
  out["Pf[dsl]"] = tools_config::make_pf_tool_with_steps_format(
                       roles, tools_config::PfStepsFormat::Dsl).function.parameters;
  out["Pf[array]"] = tools_config::make_pf_tool_with_steps_format(
                         roles, tools_config::PfStepsFormat::JsonArray).function.parameters;
  out["Pf[array, no roles]"] = tools_config::make_pf_tool_with_steps_format(
                                   {}, tools_config::PfStepsFormat::JsonArray).function.parameters;
  out["Px"] = tools_config::make_px_tool().function.parameters;
  out["Py"] = tools_config::make_py_tool().function.parameters;
  out["wasm_plugin"] = tools_config::wasm_plugin_tool_parameters();
  out["Hr"] = tools_config::make_request_handoff_tool(roles).function.parameters;
  out["Hr[no roles]"] = tools_config::make_request_handoff_tool({}).function.parameters;
  std::cout << dump_compact(out) << "\n";
  return 0;
}
