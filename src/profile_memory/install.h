// Start-up wiring of the profile memory: fills the lower modules' slots with
// the implementations of this module and registers its commands.
#pragma once

#include "commands/router.h"

namespace kyv::profile_memory {

void install_hooks();
void register_commands(commands::Router& router);

}  // namespace kyv::profile_memory
