// How a role promises to behave inside plans: whether a step it runs goes
// through a child plan, what it takes in and hands over, whether its work ends
// outside the application, and its round and tool-call limits.
//
// The roles store reads and writes it; plan creation, plan execution and the
// turn pipeline act on it. The JSON forms are exact ("direct", "child_plan";
// camelCase keys, no aliases); every key is optional and takes the default of
// its member, except that null is refused for all but the two limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.h"

namespace kyv::prompt {

enum class RoleExecutionMode { Direct, ChildPlan };
KYV_ENUM(RoleExecutionMode, {RoleExecutionMode::Direct, "direct"}, {RoleExecutionMode::ChildPlan, "child_plan"});

// "Direct" or "ChildPlan": the form shown to the model in role lines.
constexpr std::string_view display_form(RoleExecutionMode mode) {
  return mode == RoleExecutionMode::ChildPlan ? "ChildPlan" : "Direct";
}

struct RoleOrchestrationContract {
  RoleExecutionMode execution_mode = RoleExecutionMode::Direct;
  std::vector<std::string> input_kinds;   // free labels, kept as given
  std::vector<std::string> output_kinds;  // one expected artefact per entry
  bool external_completion = false;
  std::optional<uint32_t> max_model_rounds;  // none differs from 0
  std::optional<uint32_t> max_tool_calls;

  bool operator==(const RoleOrchestrationContract&) const = default;
};
// Written with all six keys, the limits as null when absent.
KYV_RECORD(RoleOrchestrationContract, KYV_FIELD(execution_mode, "executionMode").or_default(),
           KYV_FIELD(input_kinds, "inputKinds").or_default(), KYV_FIELD(output_kinds, "outputKinds").or_default(),
           KYV_FIELD(external_completion, "externalCompletion").or_default(),
           KYV_FIELD(max_model_rounds, "maxModelRounds"), KYV_FIELD(max_tool_calls, "maxToolCalls"));

}  // namespace kyv::prompt
