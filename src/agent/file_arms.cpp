#include "agent/file_arms.h"

#include "tool_args/plan_steps.h"

namespace kyv::agent {

using tools::plan::tool_arg_string_first;

namespace {

SortedJson copied_or_empty(const SortedJson& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() ? *it : SortedJson("");
}

}  // namespace

ArmResult fl_arm(const ArmCall& arm) {
  return Rewrite{"fs_list", SortedJson{{"path", tool_arg_string_first(arm.args, {"p", "path", "dir"})}}};
}

ArmResult fk_arm(const ArmCall& arm) {
  return Rewrite{"fs_create_dir", SortedJson{{"path", tool_arg_string_first(arm.args, {"p", "path", "dir"})}}};
}

ArmResult fm_arm(const ArmCall& arm) {
  return Rewrite{"fs_move", SortedJson{{"old_path", copied_or_empty(arm.args, "f")},
                                       {"new_path", copied_or_empty(arm.args, "t")}}};
}

ArmResult fd_arm(const ArmCall& arm) {
  return Rewrite{"fs_delete", SortedJson{{"path", tool_arg_string_first(arm.args, {"p", "path", "file"})}}};
}

}  // namespace kyv::agent
