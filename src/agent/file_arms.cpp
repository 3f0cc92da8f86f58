#include "agent/file_arms.h"

#include "tool_args/plan_steps.h"

namespace kyv::agent {

using tools::plan::tool_arg_string_first;

ArmResult fd_arm(const ArmCall& arm) {
  return Rewrite{"fs_delete", SortedJson{{"path", tool_arg_string_first(arm.args, {"p", "path", "file"})}}};
}

}  // namespace kyv::agent
