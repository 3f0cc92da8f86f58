// The arms of the file tool codes ("F" family): each builds the argument
// object of its registry tool from the compact keys and hands the call back
// as a rewrite. They never refuse; the registry tool checks the values.
#pragma once

#include "agent/tool_routes.h"

namespace kyv::agent {

// "Fl" → "fs_list", "Fk" → "fs_create_dir": {"path": the first string of
// "p", "path", "dir"}.
ArmResult fl_arm(const ArmCall& arm);
ArmResult fk_arm(const ArmCall& arm);
// "Fm" → "fs_move": {"old_path": "f", "new_path": "t"}, copied whatever their
// JSON type, the empty string when absent.
ArmResult fm_arm(const ArmCall& arm);
// "Fd" → "fs_delete" {"path": the first string of "p", "path", "file"}.
ArmResult fd_arm(const ArmCall& arm);

}  // namespace kyv::agent
