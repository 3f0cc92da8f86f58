// Puts the roles behind the slots through which lower modules reach them:
// the prompt builders' role lookup, system text, tools and plan-roles table
// (through which the turn pipeline also looks roles up), and the turn
// pipeline's own role slots.
// Called once at start-up.
#pragma once

namespace kyv::role_config {

void install_hooks();

}  // namespace kyv::role_config
