// The arms of the file tool codes ("F" family): each builds the argument
// object of its registry tool from the compact keys and hands the call back
// as a rewrite. They never refuse; the registry tool checks the values.
#pragma once

#include "agent/tool_routes.h"

namespace kyv::agent {

// "Fd" → "fs_delete" {"path": the first string of "p", "path", "file"}.
ArmResult fd_arm(const ArmCall& arm);

}  // namespace kyv::agent
